#include "engine/core/JsonWriter.h"

namespace
{
// The character at `at`, moving past it; 0 at the end of the text or at a NUL. A lead byte takes
// the continuation bytes that follow it, as many as it announces (at most three), stopping early
// at any other byte; a stray continuation byte stands for its low seven bits, so 0x80 ends the
// text. Lenient, so that malformed names come out as they always did.
std::uint32_t nextCharacter (const std::string& text, std::size_t& at)
{
    if (at >= text.size())
        return 0;
    std::uint32_t value = static_cast<unsigned char> (text[at++]);
    if (value < 0x80)
        return value;

    int continuations = 0;
    std::uint32_t mask = 0x7f;
    for (std::uint32_t bit = 0x40; (value & bit) != 0 && bit > 0x08; bit >>= 1)
    {
        mask >>= 1;
        ++continuations;
    }
    value &= mask;
    for (; continuations > 0 && at < text.size(); --continuations)
    {
        const auto next = static_cast<unsigned char> (text[at]);
        if ((next & 0xc0) != 0x80)
            break;
        ++at;
        value = (value << 6) | (next & 0x3f);
    }
    return value;
}

void appendEscapedUnit (std::string& out, std::uint32_t unit)
{
    static const char digits[] = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4)
        out += digits[(unit >> shift) & 0xf];
}

void appendQuoted (std::string& out, const std::string& text)
{
    out += '"';
    std::size_t at = 0;
    for (std::uint32_t c = nextCharacter (text, at); c != 0; c = nextCharacter (text, at))
    {
        switch (c)
        {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            // \a is no JSON escape, but the lines have always carried it.
            case '\a': out += "\\a"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;
            default:
                if (c >= 32 && c < 127)
                    out += static_cast<char> (c);
                else if (c < 0x10000)
                    appendEscapedUnit (out, c);
                else
                {
                    // A UTF-16 surrogate pair. Malformed input can give values beyond U+10FFFF
                    // (up to 0x3FFFFF); they still come out as two units of four digits.
                    appendEscapedUnit (out, 0xd800 + ((c - 0x10000) >> 10));
                    appendEscapedUnit (out, 0xdc00 + (c & 0x3ff));
                }
                break;
        }
    }
    out += '"';
}
} // namespace

JsonObject& JsonObject::setString (const std::string& key, const std::string& text)
{
    std::string written;
    appendQuoted (written, text);
    return put (key, std::move (written));
}

JsonObject& JsonObject::setNumber (const std::string& key, std::int64_t number)
{
    return put (key, std::to_string (number));
}

JsonObject& JsonObject::setBool (const std::string& key, bool value)
{
    return put (key, value ? "true" : "false");
}

JsonObject& JsonObject::setObject (const std::string& key, const JsonObject& object)
{
    return put (key, object.toString());
}

JsonObject& JsonObject::setArray (const std::string& key, const JsonArray& array)
{
    return put (key, array.toString());
}

JsonObject& JsonObject::put (const std::string& key, std::string written)
{
    for (auto& member : members)
    {
        if (member.first == key)
        {
            member.second = std::move (written);
            return *this;
        }
    }
    members.emplace_back (key, std::move (written));
    return *this;
}

std::string JsonObject::toString() const
{
    std::string out = "{";
    for (std::size_t i = 0; i < members.size(); ++i)
    {
        if (i > 0)
            out += ", ";
        appendQuoted (out, members[i].first);
        out += ": ";
        out += members[i].second;
    }
    out += '}';
    return out;
}

JsonArray& JsonArray::add (const JsonObject& object)
{
    elements.push_back (object.toString());
    return *this;
}

std::string JsonArray::toString() const
{
    std::string out = "[";
    for (std::size_t i = 0; i < elements.size(); ++i)
    {
        if (i > 0)
            out += ", ";
        out += elements[i];
    }
    out += ']';
    return out;
}
