// UTF-8 to and from the wide text of serial numbers and product names, as UTF-32 (wchar_t on Linux)
// and as UTF-16 (wchar_t on Windows): the compiler's own encodings of the same literals, the framework
// the tool used before for every character there is, and a defined answer for malformed text.
#include "hid/WideText.h"
#include "support/CaseName.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace
{
using textconvert::toUtf16;
using textconvert::toUtf8;
using textconvert::toWide;

// ---- Well-formed text: each literal as the compiler encodes it three ways ----

struct EncodedCase
{
    // Shown by PrintTo when a row fails, so it should say which encoding boundary the row covers.
    const char* name;
    std::string utf8;
    std::u16string utf16;
    std::wstring wide;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of EncodedCase. Without it a failing row would be printed as raw bytes.
void PrintTo (const EncodedCase& row, std::ostream* os)
{
    *os << row.name;
}

// Takes plain pointers, so each text ends at its first NUL; a row with an embedded NUL has to
// build EncodedCase directly with explicit lengths. The u8 literals bind to const char* only up to
// C++17, since C++20 gives them type char8_t.
EncodedCase makeCase (const char* name, const char* utf8, const char16_t* utf16, const wchar_t* wide)
{
    return EncodedCase { name, utf8, utf16, wide };
}

class WellFormedText : public ::testing::TestWithParam<EncodedCase>
{};

TEST_P (WellFormedText, ConvertsBothWaysLikeTheCompiler)
{
    const EncodedCase& c = GetParam();
    // All four directions are checked separately, so a fault in the decoder cannot be cancelled
    // out by a matching fault in the encoder.
    EXPECT_EQ (toUtf16 (c.utf8), c.utf16);
    EXPECT_EQ (toWide (c.utf8), c.wide);
    EXPECT_EQ (toUtf8 (c.utf16), c.utf8);
    EXPECT_EQ (toUtf8 (c.wide), c.utf8);
}

// The same literal as UTF-8, UTF-16 and wide.
#define ENCODED_CASE(name, text) makeCase (name, u8##text, u##text, L##text)

// The rows sit on the edges of the encodings. U+D7FF and U+E000 are the neighbours of the
// surrogate range, and U+10000 is the first character that needs two UTF-16 units. U+1F600, for
// example, is F0 9F 98 80 in UTF-8, D83D DE00 in UTF-16 and a single unit where wchar_t is 32
// bits.
INSTANTIATE_TEST_SUITE_P (Literals, WellFormedText,
                          ::testing::Values (ENCODED_CASE ("Empty", ""), ENCODED_CASE ("Ascii", "SIM-0 0123456789 ~"),
                                             ENCODED_CASE ("TwoBytes", "Grüße ©"),
                                             ENCODED_CASE ("ThreeBytes", "温度 € \u0800 \uFFFD \uFFFF"),
                                             ENCODED_CASE ("JustBelowSurrogates", "\uD7FF\uE000"),
                                             ENCODED_CASE ("OutsideTheBasicPlane", "\U0001F600 \U00010000 \U0010FFFF"),
                                             ENCODED_CASE ("Mixed", "a\u00e9\u20ac\U0001F600z"),
                                             EncodedCase { "EmbeddedNulIsKept", std::string ("a\0b", 3),
                                                           std::u16string (u"a\0b", 3), std::wstring (L"a\0b", 3) }),
                          testsupport::CaseName());

#undef ENCODED_CASE

TEST (EveryCharacter, RoundTripsAndMatchesTheFrameworkUsedBefore)
{
    // Every scalar value but NUL in one text, encoded by the framework.
    std::string utf8;
    // NUL is left out because the framework's results are read back below through NUL-terminated
    // pointers, which would stop at it.
    for (juce::juce_wchar c = 1; c <= 0x10ffff; ++c)
    {
        // Surrogates are not scalar values and have no well-formed UTF-8, so they would not
        // survive the round trip.
        if (c >= 0xd800 && c <= 0xdfff)
            continue;
        // Four bytes is the longest UTF-8 sequence; the fifth stays zero and ends the string for
        // the append below.
        char bytes[5] = {};
        juce::CharPointer_UTF8 (bytes).write (c);
        utf8 += bytes;
    }
    // The text is 4,382,591 bytes long (127 of one byte, 1920 x 2, 61440 x 3 and 1048576 x 4), so
    // the cast to int loses nothing.
    const juce::String framework = juce::String::fromUTF8 (utf8.data(), static_cast<int> (utf8.size()));

    const std::wstring wide = toWide (utf8);
    // Comparing inside EXPECT_TRUE reports just a false result; EXPECT_EQ would put two texts of
    // over a million characters into the failure message.
    EXPECT_TRUE (wide == framework.toWideCharPointer());
    EXPECT_TRUE (toUtf16 (utf8)
                 == std::u16string (reinterpret_cast<const char16_t*> (framework.toUTF16().getAddress())));
    EXPECT_TRUE (toUtf8 (wide) == utf8);
    EXPECT_TRUE (toUtf8 (toUtf16 (utf8)) == utf8);
    // Closes the loop the other way round: the framework reads the wide text produced here and
    // must arrive at the same UTF-8.
    EXPECT_TRUE (toUtf8 (wide) == juce::String (wide.c_str()).toStdString());
}

// ---- Malformed UTF-8: one U+FFFD for each stretch that cannot make a character ----

struct MalformedCase
{
    const char* name;
    std::string utf8;
    // Kept as UTF-16 and limited to characters of one unit each, which the widening in the test
    // body depends on.
    std::u16string expected;
};

void PrintTo (const MalformedCase& row, std::ostream* os)
{
    *os << row.name;
}

class MalformedUtf8 : public ::testing::TestWithParam<MalformedCase>
{};

TEST_P (MalformedUtf8, BecomesReplacementCharacters)
{
    const MalformedCase& c = GetParam();
    EXPECT_EQ (toUtf16 (c.utf8), c.expected);
    // Copies unit by unit, which is right only while no expected text holds a surrogate pair.
    // Where wchar_t is 32 bits, a pair would become two wide characters instead of one.
    EXPECT_EQ (toWide (c.utf8), std::wstring (c.expected.begin(), c.expected.end()));
    // The first conversion has already replaced the bad bytes, so the way back must encode each
    // U+FFFD as an ordinary character and add no further replacements.
    EXPECT_EQ (toUtf8 (toWide (c.utf8)), toUtf8 (c.expected)) << "and back to UTF-8 as U+FFFD";
}

// A stretch is the longest start of a possible character. E2 82 could still become one, so it
// gives a single U+FFFD, whereas 80 may not follow E0, so E0 80 AF gives three. Some literals are
// split in two because a hex escape swallows every hex digit after it: "\x80b" would be read as
// one escape.
INSTANTIATE_TEST_SUITE_P (
    Bytes, MalformedUtf8,
    ::testing::Values (MalformedCase { "StrayContinuation",
                                       "a\x80"
                                       "b\xbf",
                                       u"a\uFFFDb\uFFFD" },
                       MalformedCase { "LeadAtTheEnd", "ab\xc3", u"ab\uFFFD" },
                       MalformedCase { "LeadBeforeAscii", "caf\xe9.hex", u"caf\uFFFD.hex" },
                       MalformedCase { "TruncatedThreeBytesIsOneStretch",
                                       "\xe2\x82"
                                       "A",
                                       u"\uFFFDA" },
                       MalformedCase { "TruncatedFourBytesIsOneStretch", "\xf0\x9f\x98", u"\uFFFD" },
                       MalformedCase { "OverlongTwoBytes", "\xc0\xaf\xc1\xbf", u"\uFFFD\uFFFD\uFFFD\uFFFD" },
                       MalformedCase { "OverlongThreeBytes", "\xe0\x80\xaf", u"\uFFFD\uFFFD\uFFFD" },
                       MalformedCase { "OverlongFourBytes", "\xf0\x80\x80\x41", u"\uFFFD\uFFFD\uFFFDA" },
                       MalformedCase { "EncodedSurrogate", "\xed\xa0\x80", u"\uFFFD\uFFFD\uFFFD" },
                       MalformedCase { "BeyondTheLastCodePoint", "\xf4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD" },
                       MalformedCase { "LeadsThatNeverStartACharacter", "\xf5\xf8\xfc\xfe\xff",
                                       u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD" },
                       MalformedCase { "InterruptedByANewLead", "\xe2\x82\xe2\x82\xac", u"\uFFFD\u20AC" },
                       // Stretches of each kind side by side, with the answer browsers give.
                       MalformedCase { "MixedStretches", "\x61\xf1\x80\x80\xe1\x80\xc2\x62\x80\x63\x80\xbf\x64",
                                       u"a\uFFFD\uFFFD\uFFFDb\uFFFDc\uFFFD\uFFFDd" }),
    testsupport::CaseName());

// ---- Malformed wide text: a lone surrogate or a value beyond U+10FFFF is U+FFFD ----

const std::string replacementUtf8 = "\xef\xbf\xbd";

struct Utf16Case
{
    const char* name;
    std::u16string utf16;
    std::string expected;
};

void PrintTo (const Utf16Case& row, std::ostream* os)
{
    *os << row.name;
}

class MalformedUtf16 : public ::testing::TestWithParam<Utf16Case>
{};

TEST_P (MalformedUtf16, BecomesReplacementCharacters)
{
    EXPECT_EQ (toUtf8 (GetParam().utf16), GetParam().expected);
}

// A high surrogate consumes the next unit only if that is a low one. In D83D D83D DE00 the first
// unit becomes U+FFFD and the other two still form U+1F600.
INSTANTIATE_TEST_SUITE_P (
    Units, MalformedUtf16,
    ::testing::Values (Utf16Case { "LoneHigh", { 0xd800 }, replacementUtf8 },
                       Utf16Case { "LoneLow", { 0xdc00 }, replacementUtf8 },
                       Utf16Case { "HighBeforeAscii", { 0xd83d, u'a' }, replacementUtf8 + "a" },
                       Utf16Case { "Reversed", { 0xde00, 0xd83d }, replacementUtf8 + replacementUtf8 },
                       Utf16Case { "TwoLows", { 0xdc00, 0xde00 }, replacementUtf8 + replacementUtf8 },
                       Utf16Case { "HighBeforeAPair", { 0xd83d, 0xd83d, 0xde00 }, replacementUtf8 + u8"\U0001F600" },
                       Utf16Case {
                           "HighAtTheEndAfterAPair", { 0xd83d, 0xde00, 0xd83d }, u8"\U0001F600" + replacementUtf8 }),
    testsupport::CaseName());

TEST (MalformedUtf32, LoneSurrogatesAndValuesBeyondTheLastBecomeReplacementCharacters)
{
    // The values below need 32 bits; in a 16-bit wchar_t, 0x110000 would be cut to 0.
    if (sizeof (wchar_t) != 4)
        GTEST_SKIP() << "wchar_t is UTF-16 here; MalformedUtf16 covers it";
    // Both ends of the surrogate range, the first value past U+10FFFF, and the extremes. Where
    // wchar_t is signed, -1 is below every limit until it is converted to an unsigned type.
    const std::vector<std::wstring> malformed = {
        { static_cast<wchar_t> (0xd800) },     { static_cast<wchar_t> (0xdfff) }, { static_cast<wchar_t> (0x110000) },
        { static_cast<wchar_t> (0x7fffffff) }, { static_cast<wchar_t> (-1) },
    };
    // The brackets show that the bad unit is replaced by exactly one character and that its
    // neighbours survive.
    for (const std::wstring& text : malformed)
        EXPECT_EQ (toUtf8 (L"<" + text + L">"), "<" + replacementUtf8 + ">")
            << "code unit 0x" << std::hex << static_cast<unsigned long> (text[0]);
}
} // namespace
