// The writer of the --json lines and the records against the framework's JSON writer, which wrote
// those lines before: the same text for the same value, so scripts reading the lines see no change.
// Tricky strings (escapes, control characters, non-ASCII, bytes that are not UTF-8) and the shape of
// objects and arrays.
#include "engine/core/JsonWriter.h"
#include "support/CaseName.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <ostream>
#include <random>
#include <string>

namespace
{
// The two ways the lines used to hold their text: the bytes as they were (the messages, the file
// name), and decoded and written again (the unit's path and serial number).
juce::var asStoredBytes (const std::string& text)
{
    // Passing a start and an end pointer gives the framework the exact byte range, so sequences
    // that are not valid UTF-8 still reach its JSON writer.
    return juce::String (juce::CharPointer_UTF8 (text.data()), juce::CharPointer_UTF8 (text.data() + text.size()));
}

juce::var asDecoded (const std::string& text)
{
    return juce::String (text);
}

std::string frameworkLine (const juce::var& value)
{
    // The counted pointer owns the object for the length of the function; the var made from it
    // adds a reference of its own.
    juce::DynamicObject::Ptr object (new juce::DynamicObject());
    object->setProperty ("s", value);
    // The second argument asks for everything on one line, the form our writer is compared with.
    return juce::JSON::toString (juce::var (object.get()), true).toStdString();
}

std::string ourLine (const std::string& text)
{
    // The key must be the same one that frameworkLine uses, since whole lines are compared and not
    // only the escaped value.
    return JsonObject().setString ("s", text).toString();
}

// Printable in a failure message whatever the bytes are.
std::string hexOf (const std::string& text)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (const char c : text)
    {
        // Plain char may be signed, and a byte such as 0xe9 would then give a negative index into
        // the digits. As unsigned it splits into 14 and 9 and prints as e9.
        const auto byte = static_cast<unsigned char> (c);
        hex += digits[byte >> 4];
        hex += digits[byte & 0xf];
        hex += ' ';
    }
    return hex;
}

// One output of ours has to equal both framework routes. Both checks are EXPECT, so a failure
// shows whether one route differs or both do.
void expectSameAsFramework (const std::string& text)
{
    const std::string ours = ourLine (text);
    EXPECT_EQ (ours, frameworkLine (asStoredBytes (text))) << "bytes: " << hexOf (text);
    EXPECT_EQ (ours, frameworkLine (asDecoded (text))) << "bytes: " << hexOf (text);
}

struct StringCase
{
    const char* name;
    // Holds its own length, which lets a row carry a zero byte in the middle.
    std::string text;
};

void PrintTo (const StringCase& row, std::ostream* os)
{
    *os << row.name;
}

class JsonStringEscaping : public ::testing::TestWithParam<StringCase>
{};

TEST_P (JsonStringEscaping, WritesWhatTheFrameworkWrote)
{
    expectSameAsFramework (GetParam().text);
}

// Some literals are split because a hex escape takes in every hex digit that follows: \x7f
// directly before b would be read as one longer escape. The u8 rows rely on u8 literals being
// plain char, which holds up to C++17. Among the malformed rows, c0 af is a two-byte spelling of
// the slash 0x2f, ed a0 bd ed b8 80 spells the surrogates D83D and DE00, and f4 90 80 80 works out
// to 0x110000, one past the last code point.
INSTANTIATE_TEST_SUITE_P (
    Strings, JsonStringEscaping,
    ::testing::Values (StringCase { "Empty", "" }, StringCase { "PlainAscii", "sim:0 SIM-0 /dev/hidraw3" },
                       StringCase { "QuotesAndBackslashes", "say \"hi\" \\ C:\\units\\\"a\".hex \\\\" },
                       StringCase { "SlashIsLeftAlone", "a/b</script>" },
                       StringCase { "TabNewlineReturn", "line\tone\r\nline two\n" },
                       StringCase { "BellBackspaceFormFeed", "\a\b\f" },
                       StringCase { "OtherControlCharacters", "\x01\x02\x0b\x0e\x1b\x1f end" },
                       StringCase { "Delete", "a\x7f"
                                              "b" },
                       StringCase { "TwoByteCharacters", u8"Grüße, café" },
                       StringCase { "ThreeByteCharacters", u8"€ 10, 温度, \u2028\ufeff" },
                       StringCase { "AboveTheBasicPlane", u8"unit \U0001F600 \U00010000 \U0010FFFF" },
                       StringCase { "LastOfTheBasicPlane", u8"\uFFFD\uFFFF" },
                       StringCase { "EmbeddedNulEndsTheText", std::string ("ab\0cd", 5) },
                       StringCase { "Latin1FileName", "caf\xe9.hex Gr\xfc\xdf"
                                                      "e" },
                       StringCase { "StrayContinuationBytes", "a\xa2"
                                                              "b\xbf"
                                                              "c\x81"
                                                              "d" },
                       StringCase { "StrayContinuationZeroEndsTheText", "ab\x80"
                                                                        "cd" },
                       StringCase { "TruncatedSequences", "\xe2\x82 \xf0\x9f\x98 \xc3" },
                       StringCase { "TruncatedAtTheEnd", "x\xf0\x9f" },
                       StringCase { "OverlongSlash", "\xc0\xaf\xe0\x80\xaf" },
                       StringCase { "OverlongNulEndsTheText", "a\xc0\x80"
                                                              "b" },
                       StringCase { "EncodedSurrogates", "\xed\xa0\xbd\xed\xb8\x80" },
                       StringCase { "BeyondTheLastCodePoint", "\xf4\x90\x80\x80 \xf7\xbf\xbf\xbf" },
                       StringCase { "FiveAndSixByteLeads", "\xf8\x88\x80\x80\x80 \xfc\x84\x80\x80\x80\x80" },
                       StringCase { "HighestLeadBytes", "\xfe\xff\xff\xbf\xbf\xbf" }),
    testsupport::CaseName());

// Covers 255 single bytes and 255 * 256 = 65280 pairs. A zero byte occurs only as the second of a
// pair, where it falls in the middle of the text.
TEST (JsonStringEscapingEveryByte, EachByteAndEachPairOfBytesAsTheFrameworkWroteThem)
{
    // Every lead byte followed by every possible next byte, between ASCII neighbours.
    for (int first = 1; first < 256; ++first)
    {
        // The closing bracket follows the byte directly, so a lead byte is also tried with no
        // continuation after it. Single bytes are checked against both framework routes.
        expectSameAsFramework (std::string ("<") + static_cast<char> (first) + ">");
        for (int second = 0; second < 256; ++second)
        {
            const std::string text = std::string ("<") + static_cast<char> (first) + static_cast<char> (second) + ">";
            // A plain comparison keeps the big loop cheap, and it uses the stored-bytes route
            // only.
            if (ourLine (text) != frameworkLine (asStoredBytes (text)))
            {
                // Runs the comparison again through the expectations to get a message with the
                // bytes in hex, then leaves the test, so that one broken rule does not report
                // thousands of pairs.
                expectSameAsFramework (text);
                return;
            }
        }
    }
}

TEST (JsonStringEscapingEveryByte, RandomBytesAsTheFrameworkWroteThem)
{
    // Mostly bytes of 0x80 and above, so lead bytes meet continuation bytes in every arrangement.
    std::mt19937 random (20240611);
    // The generator's seed is fixed, so a run repeats with the same standard library. The
    // distributions are left to the implementation, so another library may draw other texts.
    std::uniform_int_distribution<int> length (1, 12);
    std::uniform_int_distribution<int> high (0x80, 0xff);
    // Starts at 1, so no random text contains a zero byte.
    std::uniform_int_distribution<int> any (1, 0xff);
    // The other draws can also land at 0x80 or above, so the real share of high bytes is about 0.8
    // + 0.2 * 128 / 255, or 0.9.
    std::bernoulli_distribution pickHigh (0.8);
    for (int run = 0; run < 20000; ++run)
    {
        std::string text;
        // The length is drawn once, as the loop starts. Changing the order or number of draws
        // changes every text that follows.
        for (int i = length (random); i > 0; --i)
            text += static_cast<char> (pickHigh (random) ? high (random) : any (random));
        const std::string ours = ourLine (text);
        // Unlike the pair loop, this one compares both routes, so it also covers how longer
        // malformed runs are decoded.
        if (ours != frameworkLine (asStoredBytes (text)) || ours != frameworkLine (asDecoded (text)))
        {
            expectSameAsFramework (text);
            return;
        }
    }
}

// ---- Objects and arrays ----

struct ShapeCase
{
    const char* name;
    // Both sides are functions, so their values are built when the test body calls them and not
    // when the cases are listed.
    std::function<std::string()> ours;
    std::function<juce::var()> framework;
};

void PrintTo (const ShapeCase& row, std::ostream* os)
{
    *os << row.name;
}

juce::DynamicObject::Ptr newObject()
{
    // The raw pointer becomes a counted one on return, so the caller holds the first reference and
    // nothing has to be deleted by hand.
    return new juce::DynamicObject();
}

class JsonShape : public ::testing::TestWithParam<ShapeCase>
{};

TEST_P (JsonShape, WritesWhatTheFrameworkWrote)
{
    // Compares complete text, so member order, spacing and number format all have to agree as well
    // as the values.
    EXPECT_EQ (GetParam().ours(), juce::JSON::toString (GetParam().framework(), true).toStdString());
}

// At namespace scope the two limits can be used in the lambdas below, which capture nothing.
constexpr std::int64_t int64Min = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t int64Max = std::numeric_limits<std::int64_t>::max();

// Each row builds the same value twice, first with our writer and then with the framework. A
// member added to one side must be added to the other at the same place, since order is part of
// the comparison.
INSTANTIATE_TEST_SUITE_P (
    Values, JsonShape,
    ::testing::Values (
        ShapeCase { "EmptyObject", [] { return JsonObject().toString(); },
                    [] { return juce::var (newObject().get()); } },
        ShapeCase { "MembersInTheOrderSet",
                    [] { return JsonObject().setNumber ("t", 12).setString ("event", "version").toString(); },
                    [] {
                        // The local pointer keeps the object alive while it is filled; the
                        // returned var holds a reference of its own, so the object outlives the
                        // lambda.
                        auto o = newObject();
                        o->setProperty ("t", juce::int64 { 12 });
                        o->setProperty ("event", "version");
                        return juce::var (o.get());
                    } },
        ShapeCase { "Numbers",
                    [] {
                        // The values sit at the edges of integer widths. 1 << 32 is 4294967296 and
                        // would be lost in 32 bits, and 0xffffffff has to come out as 4294967295
                        // and not as -1.
                        return JsonObject()
                            .setNumber ("zero", 0)
                            .setNumber ("negative", -1)
                            .setNumber ("min", int64Min)
                            .setNumber ("max", int64Max)
                            .setNumber ("beyond32", std::int64_t { 1 } << 32)
                            .setNumber ("u32", std::uint32_t { 0xffffffff })
                            .toString();
                    },
                    [] {
                        auto o = newObject();
                        o->setProperty ("zero", 0);
                        o->setProperty ("negative", -1);
                        // std::int64_t and juce::int64 can be different types of the same width,
                        // long and long long on 64-bit Linux, so the value is converted to the one
                        // var accepts.
                        o->setProperty ("min", juce::int64 { int64Min });
                        o->setProperty ("max", juce::int64 { int64Max });
                        o->setProperty ("beyond32", juce::int64 { 1 } << 32);
                        // Widening to a signed 64-bit value keeps 4294967295 positive on the
                        // framework's side.
                        o->setProperty ("u32", static_cast<juce::int64> (std::uint32_t { 0xffffffff }));
                        return juce::var (o.get());
                    } },
        ShapeCase { "Booleans", [] { return JsonObject().setBool ("sound", true).setBool ("no", false).toString(); },
                    [] {
                        auto o = newObject();
                        o->setProperty ("sound", true);
                        o->setProperty ("no", false);
                        return juce::var (o.get());
                    } },
        ShapeCase { "KeysAreEscaped",
                    [] { return JsonObject().setNumber ("a\"b\\c\n", 1).setNumber (u8"é", 2).toString(); },
                    [] {
                        auto o = newObject();
                        o->setProperty (juce::Identifier ("a\"b\\c\n"), 1);
                        // The key goes through fromUTF8 because a juce::String made from a plain
                        // char pointer expects ASCII only.
                        o->setProperty (juce::Identifier (juce::String::fromUTF8 (u8"é")), 2);
                        return juce::var (o.get());
                    } },
        ShapeCase { "SettingAgainReplacesInPlace",
                    [] {
                        // Both keys are set twice, the second time with another type. The result
                        // has t first with the text later, then event with true: the value is
                        // replaced, but the member keeps its first position.
                        return JsonObject()
                            .setNumber ("t", 1)
                            .setString ("event", "x")
                            .setString ("t", "later")
                            .setBool ("event", true)
                            .toString();
                    },
                    [] {
                        auto o = newObject();
                        o->setProperty ("t", 1);
                        o->setProperty ("event", "x");
                        o->setProperty ("t", "later");
                        o->setProperty ("event", true);
                        return juce::var (o.get());
                    } },
        ShapeCase { "NestedObjects",
                    [] {
                        // Covers an empty object as a value, two levels of nesting, and a plain
                        // member after them, which shows that the outer object carries on
                        // correctly once the inner ones are closed.
                        return JsonObject()
                            .setObject ("empty", JsonObject())
                            .setObject ("inner", JsonObject().setObject ("deeper", JsonObject().setNumber ("n", 3)))
                            .setNumber ("after", 4)
                            .toString();
                    },
                    [] {
                        // Built from the innermost object outwards, the reverse of how the nested
                        // expression above reads.
                        auto deeper = newObject();
                        deeper->setProperty ("n", 3);
                        auto inner = newObject();
                        inner->setProperty ("deeper", juce::var (deeper.get()));
                        auto o = newObject();
                        // The temporary pointer lasts until the end of the statement, by which
                        // time the stored var has its own reference.
                        o->setProperty ("empty", juce::var (newObject().get()));
                        o->setProperty ("inner", juce::var (inner.get()));
                        o->setProperty ("after", 4);
                        return juce::var (o.get());
                    } },
        ShapeCase { "EmptyArray", [] { return JsonObject().setArray ("units", JsonArray()).toString(); },
                    [] {
                        auto o = newObject();
                        // An array with no elements must still be written as an array, and not
                        // left out or written as null.
                        o->setProperty ("units", juce::Array<juce::var>());
                        return juce::var (o.get());
                    } },
        ShapeCase { "ArraysOfObjects",
                    [] {
                        // This array is filled by separate calls, while the others are chained in
                        // place, so both ways of using add are covered.
                        JsonArray ranges;
                        // 0x1fff has to appear in decimal, as 8191, because JSON has no hex
                        // numbers.
                        ranges.add (JsonObject().setNumber ("first", 0).setNumber ("last", 0x1fff));
                        ranges.add (JsonObject());
                        // Goes down through array, object, array and object to a string holding a
                        // single quote, so escaping is also checked at depth. The empty object
                        // after it checks the separator between elements.
                        ranges.add (JsonObject().setArray (
                            "inner", JsonArray().add (JsonObject().setString ("s", "\"")).add (JsonObject())));
                        return JsonObject()
                            .setArray ("one", JsonArray().add (JsonObject().setBool ("b", false)))
                            .setArray ("ranges", ranges)
                            .toString();
                    },
                    [] {
                        // Each inner object has its own named pointer here because properties are
                        // set in separate statements before the object is placed in an array.
                        auto range = newObject();
                        range->setProperty ("first", 0);
                        range->setProperty ("last", 0x1fff);
                        auto quoted = newObject();
                        quoted->setProperty ("s", "\"");
                        auto withInner = newObject();
                        withInner->setProperty ("inner", juce::Array<juce::var> { juce::var (quoted.get()),
                                                                                  juce::var (newObject().get()) });
                        auto single = newObject();
                        single->setProperty ("b", false);
                        auto o = newObject();
                        o->setProperty ("one", juce::Array<juce::var> { juce::var (single.get()) });
                        // The elements have to follow the order of the add calls: the range, the
                        // empty object, then the one with the inner array.
                        o->setProperty ("ranges",
                                        juce::Array<juce::var> { juce::var (range.get()), juce::var (newObject().get()),
                                                                 juce::var (withInner.get()) });
                        return juce::var (o.get());
                    } }),
    testsupport::CaseName());
} // namespace
