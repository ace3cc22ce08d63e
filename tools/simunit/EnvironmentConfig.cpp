/*
 * Turns text variables into a Config by starting from the defaults and overwriting one field at a
 * time. Each variable passes through Variables, which looks it up, runs a parser that returns an
 * optional, and calls the setter only when that optional holds a value. The parsers are strict and
 * all-or-nothing: one bad element in a list discards the whole list. The order of the reads
 * matters where two of them can set the same field, as with the input report length.
 */
#include "EnvironmentConfig.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace simunit
{

namespace
{

std::string lowerCase (std::string text)
{
    // The character goes in as unsigned because std::tolower is undefined for negative values
    // other than EOF, which a plain char above 0x7F may be.
    std::transform (text.begin(), text.end(), text.begin(),
                    [] (unsigned char c) { return static_cast<char> (std::tolower (c)); });
    return text;
}

// A whole decimal number, or hex with 0x, within [minimum, maximum].
std::optional<long> parseNumber (const std::string& text, long minimum, long maximum)
{
    if (text.empty())
        return std::nullopt;
    // Needs at least one digit after the prefix. A bare "0x" is taken as decimal and then fails on
    // the 'x'.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = hex ? text.substr (2) : text;
    // The limit counts digits, not value, so leading zeros use it up: "0000000005" has ten digits
    // and is refused.
    if (digits.empty() || digits.size() > 9)
        return std::nullopt;
    long value = 0;
    for (const char c : digits)
    {
        // Anything that is not a digit of the chosen base becomes -1, so signs, spaces and
        // trailing text make the whole value fail. A letter counts from 'a' as 10: "0x1F" gives 1,
        // then 1 * 16 + 15 = 31.
        const int digit = std::isdigit (static_cast<unsigned char> (c)) ? c - '0'
                          : hex && std::isxdigit (static_cast<unsigned char> (c))
                              ? std::tolower (static_cast<unsigned char> (c)) - 'a' + 10
                              : -1;
        if (digit < 0)
            return std::nullopt;
        value = value * (hex ? 16 : 10) + digit;
    }
    if (value < minimum || value > maximum)
        return std::nullopt;
    return value;
}

std::optional<bool> parseBool (const std::string& text)
{
    // Case is ignored, but spaces are not trimmed: "ON" is true and "on " is neither.
    const std::string value = lowerCase (text);
    if (value == "1" || value == "true" || value == "yes" || value == "on")
        return true;
    if (value == "0" || value == "false" || value == "no" || value == "off")
        return false;
    return std::nullopt;
}

// Keeps empty parts and returns at least one part, even for empty text. "1,,2" gives "1", "" and
// "2"; the number parser refuses the empty one, so stray separators invalidate a list.
std::vector<std::string> splitAt (const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;)
    {
        const std::size_t end = text.find (separator, start);
        parts.push_back (text.substr (start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            return parts;
        start = end + 1;
    }
}

std::optional<std::uint8_t> parseCode (const std::string& text)
{
    const std::optional<long> code = parseNumber (text, 0, 255);
    if (! code)
        return std::nullopt;
    return static_cast<std::uint8_t> (*code);
}

std::optional<std::set<std::uint8_t>> parseCodeList (const std::string& text)
{
    std::set<std::uint8_t> codes;
    for (const std::string& part : splitAt (text, ','))
    {
        const std::optional<std::uint8_t> code = parseCode (part);
        if (! code)
            return std::nullopt;
        // A code listed twice, perhaps once in hex and once in decimal, ends up in the set once.
        codes.insert (*code);
    }
    return codes;
}

std::optional<std::map<std::uint8_t, int>> parseDelayList (const std::string& text)
{
    std::map<std::uint8_t, int> delays;
    for (const std::string& part : splitAt (text, ','))
    {
        const std::vector<std::string> pair = splitAt (part, ':');
        // Exactly one colon is required: "5" gives one part and "5:10:20" three, and both discard
        // the list.
        if (pair.size() != 2)
            return std::nullopt;
        const std::optional<std::uint8_t> code = parseCode (pair[0]);
        const std::optional<long> delay = parseNumber (pair[1], 0, 3600000);
        if (! code || ! delay)
            return std::nullopt;
        // Plain assignment lets a later pair win, so "2:100,0x02:50" leaves code 2 with a delay of
        // 50 ms.
        delays[*code] = static_cast<int> (*delay);
    }
    return delays;
}

std::optional<DeviceSet> parseDeviceSet (const std::string& text)
{
    const std::string value = lowerCase (text);
    if (value == "none")
        return DeviceSet::none;
    if (value == "one")
        return DeviceSet::one;
    if (value == "two")
        return DeviceSet::two;
    if (value == "otherpid")
        return DeviceSet::otherProduct;
    if (value == "otherfirst")
        return DeviceSet::otherProductFirst;
    return std::nullopt;
}

// Hands a variable to `apply` only if it is set and its value parses.
class Variables final
{
public:
    explicit Variables (const EnvironmentLookup& lookupFunction)
        : lookup (lookupFunction)
    {}

    std::optional<std::string> text (const char* name) const
    {
        // Calling an empty std::function would throw, so a missing lookup counts as every variable
        // being unset.
        const char* value = lookup ? lookup (name) : nullptr;
        if (value == nullptr)
            return std::nullopt;
        // Copied at once, because the buffer behind a getenv result may change when the
        // environment does.
        return std::string (value);
    }

    // `parse` returns an optional and `apply` receives what is inside it. When either the lookup
    // or the parse comes back empty, nothing is called and the default stays.
    template <typename Parse, typename Apply>
    void read (const char* name, Parse parse, Apply apply) const
    {
        if (const std::optional<std::string> value = text (name))
            if (const auto parsed = parse (*value))
                apply (*parsed);
    }

    // Accepts 0 up to 3600000 ms, which is one hour and fits an int. Out-of-range values are
    // dropped, not clamped.
    void readMs (const char* name, int& target) const
    {
        read (
            name, [] (const std::string& v) { return parseNumber (v, 0, 3600000); },
            [&target] (long v) { target = static_cast<int> (v); });
    }

    void readFlag (const char* name, bool& target) const
    {
        read (name, parseBool, [&target] (bool v) { target = v; });
    }

private:
    // Held by reference, so the function given to the constructor must outlive this object.
    const EnvironmentLookup& lookup;
};

} // namespace

Config configFromEnvironment (const EnvironmentLookup& lookup)
{
    Config config;
    const Variables env (lookup);

    // The same variable is read twice, once as a word and once as a count. No text satisfies both
    // parsers: "two" is not a number and "2" is not a set name, so at most one setter runs. "0"
    // satisfies neither and keeps the default list.
    env.read ("SIMUNIT_DEVICES", parseDeviceSet, [&] (DeviceSet set) { config.devices = devicesFor (set); });
    env.read (
        "SIMUNIT_DEVICES", [] (const std::string& v) { return parseNumber (v, 1, 8); },
        [&] (long count) { config.devices = bootLoaders (static_cast<std::size_t> (count)); });

    env.read (
        "SIMUNIT_VERSION",
        [] (const std::string& v) -> std::optional<std::pair<std::uint8_t, std::uint8_t>> {
            // The parts are separate numbers, not a decimal fraction: "2.10" means major 2 and
            // minor 10. Both must parse before either field is changed.
            const std::vector<std::string> parts = splitAt (v, '.');
            if (parts.size() != 2)
                return std::nullopt;
            const std::optional<long> major = parseNumber (parts[0], 0, 255);
            const std::optional<long> minor = parseNumber (parts[1], 0, 255);
            if (! major || ! minor)
                return std::nullopt;
            return std::make_pair (static_cast<std::uint8_t> (*major), static_cast<std::uint8_t> (*minor));
        },
        [&] (const std::pair<std::uint8_t, std::uint8_t>& version) {
            config.versionMajor = version.first;
            config.versionMinor = version.second;
        });

    env.readMs ("SIMUNIT_ERASE_MS", config.eraseMs);
    env.readMs ("SIMUNIT_DELAY_MS", config.answerDelayMs);
    env.read ("SIMUNIT_DELAY_BY_CODE", parseDelayList,
              [&] (const std::map<std::uint8_t, int>& delays) { config.answerDelayMsByCode = delays; });
    env.read ("SIMUNIT_SILENT", parseCodeList,
              [&] (const std::set<std::uint8_t>& codes) { config.silentCodes = codes; });
    // A variable set to empty text is treated like an unset one, so it cannot replace the default
    // path.
    env.read (
        "SIMUNIT_SILENT_DEVICE", [] (const std::string& v) { return v.empty() ? std::nullopt : std::optional (v); },
        [&] (const std::string& v) { config.silentDevicePath = v; });

    env.readFlag ("SIMUNIT_BAD_CRC_FIRST", config.badCrcOnFirstAnswer);
    env.readFlag ("SIMUNIT_SPLIT", config.splitAnswers);
    env.read (
        "SIMUNIT_SPLIT_AFTER", [] (const std::string& v) { return parseNumber (v, 1, 4096); },
        [&] (long v) { config.splitAfter = static_cast<std::size_t> (v); });

    env.read (
        "SIMUNIT_INPUT_REPORT_LENGTH", [] (const std::string& v) { return parseNumber (v, 1, 4096); },
        [&] (long v) { config.inputReportLength = static_cast<std::size_t> (v); });
    // Read after SIMUNIT_INPUT_REPORT_LENGTH, so an "on" here overrides a length given there. An
    // "off" leaves that length alone instead of restoring the default.
    env.read ("SIMUNIT_LONG_REPORT", parseBool, [&] (bool on) {
        if (on)
            config.inputReportLength = longInputReportLength;
    });

    env.readFlag ("SIMUNIT_TWO_FRAMES", config.secondFrameInReport);

    // 1 (or another "on" word) picks 0x7E; a number from 2 to 255 is the code itself.
    env.read (
        "SIMUNIT_UNKNOWN_CODE",
        [] (const std::string& v) -> std::optional<std::optional<std::uint8_t>> {
            // The two optionals mean different things: the outer one says whether the text parsed,
            // the inner one whether there is an override. An "off" word returns a filled outer
            // with an empty inner, which clears the override, while unreadable text returns an
            // empty outer and changes nothing. The flag is tried first so that "0" and "1" count
            // as switches; numeric codes start at 2 for the same reason.
            if (const std::optional<bool> flag = parseBool (v))
                return *flag ? std::optional<std::uint8_t> (0x7E) : std::nullopt;
            if (const std::optional<long> code = parseNumber (v, 2, 255))
                return std::optional<std::uint8_t> (static_cast<std::uint8_t> (*code));
            return std::nullopt;
        },
        [&] (const std::optional<std::uint8_t>& code) { config.answerCodeOverride = code; });

    env.readMs ("SIMUNIT_BLOCK_WRITE_MS", config.blockedWriteMs);
    env.read (
        "SIMUNIT_BLOCK_WRITE_DEVICE",
        [] (const std::string& v) { return v.empty() ? std::nullopt : std::optional (v); },
        [&] (const std::string& v) { config.blockedWriteDevicePath = v; });
    // Zero is a valid value here and is stored as such, not treated as unset.
    env.read (
        "SIMUNIT_UNPLUG_AFTER", [] (const std::string& v) { return parseNumber (v, 0, 100000000); },
        [&] (long v) { config.unplugAfterRequests = static_cast<int> (v); });
    env.readFlag ("SIMUNIT_REFUSE_OPEN", config.refuseOpen);
    env.readFlag ("SIMUNIT_FRAME_TIMING", config.frameTiming);
    env.readFlag ("SIMUNIT_BUS_TIMING", config.busTiming);

    env.read (
        "SIMUNIT_HEX_OUT", [] (const std::string& v) { return v.empty() ? std::nullopt : std::optional (v); },
        [&] (const std::string& v) { config.hexOutPath = v; });
    env.read (
        "SIMUNIT_REPORT", [] (const std::string& v) { return v.empty() ? std::nullopt : std::optional (v); },
        [&] (const std::string& v) { config.reportPath = v; });
    env.read (
        "SIMUNIT_PROGRESS", [] (const std::string& v) { return v.empty() ? std::nullopt : std::optional (v); },
        [&] (const std::string& v) { config.progressPath = v; });

    return config;
}

Config configFromProcessEnvironment()
{
    // The environment is read during this call only; variables changed afterwards do not reach the
    // returned Config.
    return configFromEnvironment ([] (const char* name) { return std::getenv (name); });
}

} // namespace simunit
