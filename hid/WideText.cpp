#include "hid/WideText.h"

#include <cstdint>
#include <type_traits>

namespace
{
constexpr char32_t replacement = 0xfffd;

bool isSurrogate (char32_t c)
{
    return c >= 0xd800 && c <= 0xdfff;
}

// The code point at `at`, moving past it; U+FFFD for a malformed stretch, which ends before the
// first byte that cannot continue it, so that byte is read again as a start.
char32_t decodeUtf8 (const std::string& text, std::size_t& at)
{
    const auto lead = static_cast<unsigned char> (text[at++]);
    if (lead < 0x80)
        return lead;

    int continuations = 0;
    char32_t value = 0;
    // The range the first continuation byte must lie in: narrower after E0, ED, F0 and F4, which
    // shuts out overlong forms, surrogates and values beyond U+10FFFF.
    unsigned char low = 0x80;
    unsigned char high = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf)
    {
        continuations = 1;
        value = lead & 0x1f;
    }
    else if (lead >= 0xe0 && lead <= 0xef)
    {
        continuations = 2;
        value = lead & 0x0f;
        if (lead == 0xe0)
            low = 0xa0;
        else if (lead == 0xed)
            high = 0x9f;
    }
    else if (lead >= 0xf0 && lead <= 0xf4)
    {
        continuations = 3;
        value = lead & 0x07;
        if (lead == 0xf0)
            low = 0x90;
        else if (lead == 0xf4)
            high = 0x8f;
    }
    else
        return replacement;

    for (; continuations > 0; --continuations)
    {
        if (at >= text.size())
            return replacement;
        const auto next = static_cast<unsigned char> (text[at]);
        if (next < low || next > high)
            return replacement;
        ++at;
        value = (value << 6) | (next & 0x3f);
        low = 0x80;
        high = 0xbf;
    }
    return value;
}

void appendUtf8 (std::string& out, char32_t c)
{
    if (c < 0x80)
        out += static_cast<char> (c);
    else if (c < 0x800)
    {
        out += static_cast<char> (0xc0 | (c >> 6));
        out += static_cast<char> (0x80 | (c & 0x3f));
    }
    else if (c < 0x10000)
    {
        out += static_cast<char> (0xe0 | (c >> 12));
        out += static_cast<char> (0x80 | ((c >> 6) & 0x3f));
        out += static_cast<char> (0x80 | (c & 0x3f));
    }
    else
    {
        out += static_cast<char> (0xf0 | (c >> 18));
        out += static_cast<char> (0x80 | ((c >> 12) & 0x3f));
        out += static_cast<char> (0x80 | ((c >> 6) & 0x3f));
        out += static_cast<char> (0x80 | (c & 0x3f));
    }
}

// Code units of two bytes are UTF-16, of four UTF-32.
template <typename Unit>
std::basic_string<Unit> fromUtf8 (const std::string& utf8)
{
    static_assert (sizeof (Unit) == 2 || sizeof (Unit) == 4, "UTF-16 or UTF-32 code units");
    std::basic_string<Unit> out;
    out.reserve (utf8.size());
    for (std::size_t at = 0; at < utf8.size();)
    {
        const char32_t c = decodeUtf8 (utf8, at);
        if (sizeof (Unit) == 2 && c >= 0x10000)
        {
            out += static_cast<Unit> (0xd800 + ((c - 0x10000) >> 10));
            out += static_cast<Unit> (0xdc00 + (c & 0x3ff));
        }
        else
            out += static_cast<Unit> (c);
    }
    return out;
}

template <typename Unit>
std::string toUtf8From (const std::basic_string<Unit>& text)
{
    static_assert (sizeof (Unit) == 2 || sizeof (Unit) == 4, "UTF-16 or UTF-32 code units");
    std::string out;
    out.reserve (text.size());
    for (std::size_t at = 0; at < text.size(); ++at)
    {
        // Through an unsigned type of the unit's width: wchar_t is signed on Linux.
        using Unsigned = std::conditional_t<sizeof (Unit) == 2, std::uint16_t, std::uint32_t>;
        char32_t c = static_cast<Unsigned> (text[at]);
        if (sizeof (Unit) == 2 && c >= 0xd800 && c <= 0xdbff && at + 1 < text.size())
        {
            const char32_t second = static_cast<Unsigned> (text[at + 1]);
            if (second >= 0xdc00 && second <= 0xdfff)
            {
                c = 0x10000 + ((c - 0xd800) << 10) + (second - 0xdc00);
                ++at;
            }
        }
        if (isSurrogate (c) || c > 0x10ffff)
            c = replacement;
        appendUtf8 (out, c);
    }
    return out;
}
} // namespace

namespace textconvert
{
std::wstring toWide (const std::string& utf8)
{
    return fromUtf8<wchar_t> (utf8);
}

std::u16string toUtf16 (const std::string& utf8)
{
    return fromUtf8<char16_t> (utf8);
}

std::string toUtf8 (const std::wstring& text)
{
    return toUtf8From (text);
}

std::string toUtf8 (const std::u16string& text)
{
    return toUtf8From (text);
}
} // namespace textconvert
