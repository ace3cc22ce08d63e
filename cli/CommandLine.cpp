/*
 * Turns the arguments into CliOptions and writes the help, both from one table of commands, so the
 * synopsis, the option lists and the parser agree. parse finds the command's row by its name,
 * takes the image if the row asks for one, then matches each remaining argument against the row's
 * options and lets apply store it. helpText walks the same rows to lay out the text. A new option
 * needs a Setting, a case in apply and a place in the row of each command that takes it.
 */
#include "cli/CommandLine.h"

#include "engine/ProductVersion.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace
{
// Which field of CliOptions an option sets.
enum class Setting
{
    path,
    serial,
    all,
    wait,
    loop,
    json,
    record
};

// Whether an option has brackets of its own in the synopsis or shares those of the row before, of
// which only one may be given.
enum class Brackets
{
    own,
    sharedWithPrevious
};

enum class Image
{
    none,
    taken
};

// Affects the help only: a command that needs a unit gets the note on how one is chosen. The
// parser does not look at it.
enum class Unit
{
    none,
    needed
};

// `value` decides how the option is parsed: with nullptr it stands alone, otherwise it takes the
// next argument. `needs` is read only for an option with a value, which is why the others leave it
// nullptr.
struct OptionRow
{
    Setting setting;
    const char* name;
    const char* value; // its value's name in the synopsis; nullptr for an option without one
    const char* needs; // what a missing or malformed value should have been: "--NAME needs ..."
    Brackets brackets;
    const char* help; // lines separated by '\n'
};

struct CommandRow
{
    CliCommand command;
    std::vector<const char*> names; // the first is the one shown
    Image image;
    Unit unit;
    std::vector<OptionRow> options; // in synopsis order
    const char* help;               // lines separated by '\n'
};

const OptionRow pathOption { Setting::path,
                             "--path",
                             "P",
                             "a value",
                             Brackets::own,
                             "the unit at device path P, as list shows it\n"
                             "(for example /dev/hidraw3)" };
const OptionRow serialOption { Setting::serial,
                               "--serial",
                               "S",
                               "a value",
                               Brackets::sharedWithPrevious,
                               "the unit with serial number S, as list shows it" };
const OptionRow allOption { Setting::all,
                            "--all",
                            nullptr,
                            nullptr,
                            Brackets::sharedWithPrevious,
                            "every attached unit at once, each on a thread of its own, its lines\n"
                            "prefixed with the unit; one summary line per unit at the end" };
const OptionRow waitOption { Setting::wait,
                             "--wait",
                             "SECONDS",
                             "a number of seconds",
                             Brackets::own,
                             "give the unit up to SECONDS (0 to 86400) to appear; by default it\n"
                             "must be there already" };
// Sets the same field under the same name as waitOption; only the help differs, because the
// program command also has --loop, where the limit holds for the first unit only.
const OptionRow programWaitOption { Setting::wait,
                                    "--wait",
                                    "SECONDS",
                                    "a number of seconds",
                                    Brackets::own,
                                    "give the unit up to SECONDS (0 to 86400) to appear; by default it\n"
                                    "must be there already; with --loop the first unit only, the next\n"
                                    "ones are awaited without limit" };
const OptionRow loopOption { Setting::loop,
                             "--loop",
                             nullptr,
                             nullptr,
                             Brackets::own,
                             "after each unit, wait for it to be unplugged and the next one, until\n"
                             "Ctrl-C; the first unit that fails ends the loop with its status\n"
                             "(--all --loop: the next batch once all are unplugged)" };
const OptionRow jsonOption { Setting::json,
                             "--json",
                             nullptr,
                             nullptr,
                             Brackets::own,
                             "stdout carries one JSON object per line (what happened, with a time\n"
                             "stamp and the unit) and the last one is the result" };

const OptionRow recordOption { Setting::record,
                               "--record",
                               "FILE",
                               "a file",
                               Brackets::own,
                               "append each unit's result to FILE, one JSON line per unit (image,\n"
                               "SHA-256, boot loader version, UTC start and end, station, outcome),\n"
                               "whatever the output; FILE is opened before any unit is" };

const std::vector<CommandRow>& commands()
{
    // Built at the first call and kept for the whole run, so the pointers to its rows that rowFor
    // and rowNamed give out stay valid. The rows hold copies of the option constants above. Their
    // order is the order of the general help.
    static const std::vector<CommandRow> table {
        { CliCommand::list,
          { "list" },
          Image::none,
          Unit::none,
          { jsonOption },
          "attached units: device path, serial number, product" },
        { CliCommand::version,
          { "version" },
          Image::none,
          Unit::needed,
          { pathOption, serialOption, waitOption, jsonOption },
          "prints the unit's boot loader version" },
        { CliCommand::program,
          { "program" },
          Image::taken,
          Unit::needed,
          { pathOption, serialOption, allOption, programWaitOption, loopOption, jsonOption, recordOption },
          "erases the unit and programs IMAGE: main or front (built in), or an Intel HEX\n"
          "file (- for standard input), checked as check does before any unit is opened;\n"
          "with --loop, waits for the next unit after each one until Ctrl-C, and the first\n"
          "unit that fails ends the loop with its status; with --all, programs every\n"
          "attached unit at once, each on a thread of its own, and ends with one summary\n"
          "line per unit (--all --loop: the next batch once all are unplugged)" },
        { CliCommand::check,
          { "check" },
          Image::taken,
          Unit::none,
          { jsonOption },
          "checks an image without any unit: a summary, or one line per fault" },
        { CliCommand::help,
          { "--help", "-h", "help" },
          Image::none,
          Unit::none,
          {},
          "prints this text; COMMAND --help prints one command with its options" },
        { CliCommand::toolVersion, { "--version" }, Image::none, Unit::none, {}, "prints the tool's version" },
    };
    return table;
}

const char* const programName = "bootloader-cli";

const char* const imageNote = "IMAGE is main or front (built into the tool), the path of an Intel HEX file, or -\n"
                              "for standard input; a file called main or front is given as ./main.";

const char* const unitNote = "Without --path or --serial the first unit listed is used; when several are attached\n"
                             "and the output is not a terminal the tool refuses to guess.";

const char* const notes = "Without --path or --serial the first unit listed is used; when several are attached\n"
                          "and the output is not a terminal the tool refuses to guess. --wait gives a unit that\n"
                          "long to appear (default: it must be there already); with --loop the units after the\n"
                          "first are awaited without limit. With --json, stdout carries one JSON object per line\n"
                          "(what happened, with a time stamp and the unit) and the last one is the result. A\n"
                          "result of program also names the image (name, bytes, data records, SHA-256), the\n"
                          "boot loader's version, the UTC start and end, the tool's version and the host.";

const char* const exitStatuses = "Exit status:\n"
                                 "  0    done: version printed, or programming completed (every request acknowledged)\n"
                                 "       (list: at least one unit; check: a sound image; --loop: Ctrl-C while waiting\n"
                                 "       for the next unit; --all: every unit succeeded, otherwise the status of the\n"
                                 "       first unit that failed, in the summary's order)\n"
                                 "  2    usage error\n"
                                 "  3    no unit found (after --wait), or the unit could not be opened\n"
                                 "  4    no response from the unit, or no progress for 10 s\n"
                                 "  5    not a valid image (check: any fault)\n"
                                 "  6    several units attached; choose one with --path or --serial\n"
                                 "  7    the unit was unplugged during the run\n"
                                 "  8    --record: a unit's line could not be written (its outcome is still\n"
                                 "       reported, and the line is on stderr), or the file cannot be opened\n"
                                 "  130  interrupted (Ctrl-C)";

bool isHelp (const std::string& arg)
{
    return arg == "--help" || arg == "-h";
}

const CommandRow* rowFor (CliCommand command)
{
    for (const CommandRow& row : commands())
        if (row.command == command)
            return &row;
    return nullptr;
}

// Any of a row's names will do, so "--help", "-h" and "help" all find the same row. The match is
// exact, with no abbreviations. An unknown name gives nullptr.
const CommandRow* rowNamed (const std::string& name)
{
    for (const CommandRow& row : commands())
        if (std::find (row.names.begin(), row.names.end(), name) != row.names.end())
            return &row;
    return nullptr;
}

// `text`'s lines, each after `indent`.
std::string indented (const std::string& text, const std::string& indent)
{
    // The first line gets its indent here, the others after each line break: "a\nb" with two
    // spaces becomes "  a\n  b". A text ending in a line break would end in a bare indent, so the
    // help texts in the table have none at their end.
    std::string out = indent;
    for (const char c : text)
    {
        out += c;
        if (c == '\n')
            out += indent;
    }
    return out;
}

std::string optionWithValue (const OptionRow& option)
{
    return option.value == nullptr ? option.name : std::string (option.name) + " " + option.value;
}

// Builds the usage line from the row. For version it gives "bootloader-cli version [--path P |
// --serial S] [--wait SECONDS] [--json]".
std::string synopsis (const CommandRow& row)
{
    std::string text = std::string (programName) + " " + row.names.front();
    if (row.image == Image::taken)
        text += " IMAGE";
    for (std::size_t i = 0; i < row.options.size(); ++i)
    {
        text += row.options[i].brackets == Brackets::sharedWithPrevious ? " | " : " [";
        text += optionWithValue (row.options[i]);
        // A bracket closes when the next option opens its own or there is none. After --path in
        // the version row the next option shares the bracket, so it stays open until --serial has
        // been added.
        if (i + 1 == row.options.size() || row.options[i + 1].brackets == Brackets::own)
            text += "]";
    }
    return text;
}

// The first and one past the last row of the brackets that the option at `index` is in.
std::pair<std::size_t, std::size_t> bracketOf (const CommandRow& row, std::size_t index)
{
    // Walks back to the option that opened the bracket and forward over those that share it. For
    // --serial in the program row, at index 1, this gives 0 and 3: --path, --serial and --all. An
    // option with brackets to itself gives its own index and the next.
    std::size_t first = index;
    while (first > 0 && row.options[first].brackets == Brackets::sharedWithPrevious)
        --first;
    std::size_t end = index + 1;
    while (end < row.options.size() && row.options[end].brackets == Brackets::sharedWithPrevious)
        ++end;
    return { first, end };
}

std::string oneOf (const CommandRow& row, std::pair<std::size_t, std::size_t> bracket)
{
    std::string names;
    for (std::size_t i = bracket.first; i < bracket.second; ++i)
    {
        // The last name is joined with "or", those before it with commas: "--path, --serial or
        // --all" for program, "--path or --serial" for version.
        if (i > bracket.first)
            names += i + 1 == bracket.second ? " or " : ", ";
        names += row.options[i].name;
    }
    return "give one of " + names + ", once";
}

bool parseSeconds (const std::string& text, double& seconds)
{
    // strtod converts nothing in an empty text but stops at its end, so the test below would take
    // it for 0 seconds.
    if (text.empty())
        return false;
    char* end = nullptr;
    const double value = std::strtod (text.c_str(), &end);
    // The whole text must be the number, so "5s" fails on the "s". Writing the lower bound as a
    // negated comparison also turns away NaN, for which every comparison is false; infinity fails
    // the upper bound. Both 0 and 86400 are accepted.
    if (end == nullptr || *end != '\0' || ! (value >= 0.0) || value > 86400.0)
        return false;
    seconds = value;
    return true;
}

// Stores the option's value and says whether it was acceptable. Path, serial and record only have
// to be non-empty; whether they name something that exists is found out later. `value` is ignored
// for the options that are plain switches.
bool apply (const OptionRow& option, const std::string& value, CliOptions& options)
{
    switch (option.setting)
    {
        case Setting::path: options.path = value; return ! value.empty();
        case Setting::serial: options.serial = value; return ! value.empty();
        case Setting::wait: return parseSeconds (value, options.waitSeconds);
        case Setting::all: options.all = true; return true;
        case Setting::loop: options.loop = true; return true;
        case Setting::json: options.json = true; return true;
        case Setting::record: options.record = value; return ! value.empty();
    }
    return false;
}

bool startsAnOption (const std::string& arg)
{
    // Only two dashes count, so "-" still passes as the image for standard input, and a value such
    // as "-x" is accepted after an option.
    return arg.rfind ("--", 0) == 0;
}

// The row of the command that args[0] names.
const CommandRow* commandOf (const std::vector<std::string>& args, std::string& error)
{
    if (args.empty())
    {
        error = "no command given";
        return nullptr;
    }
    const CommandRow* row = rowNamed (args[0]);
    if (row == nullptr)
        error = "unknown command '" + args[0] + "'";
    return row;
}

// The image of a command that takes one, right after the command's name; `next` is then the index of
// the first option. A command asked for its help needs no image.
bool takeImage (const CommandRow& row, const std::vector<std::string>& args, CliOptions& options, std::size_t& next,
                std::string& error)
{
    next = 1;
    // For "program --help" `next` stays at 1, so the option loop in parseWith meets the help
    // argument itself and handles it there.
    if (row.image != Image::taken || (args.size() > 1 && isHelp (args[1])))
        return true;
    // An option in the image's place means the image was left out: "program --loop" is told that
    // an image is needed, and does not try to open a file of that name.
    if (args.size() < 2 || args[1].empty() || startsAnOption (args[1]))
    {
        error = std::string (row.names.front()) + " needs the image: main, front or a file";
        return false;
    }
    options.image = args[1];
    next = 2;
    return true;
}

// Which of the row's options `arg` is: its index, or the number of options when it is none of them.
std::size_t optionIndex (const CommandRow& row, const std::string& arg)
{
    std::size_t index = 0;
    while (index < row.options.size() && arg != row.options[index].name)
        ++index;
    return index;
}

// An option that shares its brackets with others may be given when none of them was.
bool firstOfItsBrackets (const CommandRow& row, std::size_t index, const std::vector<bool>& given, std::string& error)
{
    const auto bracket = bracketOf (row, index);
    // An option alone in its brackets is not checked for repeats, so the last one given counts:
    // "--wait 5 --wait 10" waits 10 seconds.
    if (bracket.second - bracket.first < 2)
        return true;
    // The range includes the option itself, so a second --path is refused just as --serial after
    // --path is.
    for (std::size_t other = bracket.first; other < bracket.second; ++other)
        if (given[other])
        {
            error = oneOf (row, bracket);
            return false;
        }
    return true;
}

// Sets what `option` (found at args[i]) sets; an option with a value takes the next argument, and
// `i` moves past it.
bool takeOption (const OptionRow& option, const std::vector<std::string>& args, std::size_t& i, CliOptions& options,
                 std::string& error)
{
    if (option.value == nullptr)
        return apply (option, {}, options);

    // Another option where the value should be means the value was left out.
    const bool hasValue = i + 1 < args.size() && ! startsAnOption (args[i + 1]);
    if (hasValue && apply (option, args[i + 1], options))
    {
        // Moves onto the value; the loop in parseWith then steps past it. In "program main --wait
        // 5 --json" `i` goes from 2 to 3 here, and the loop goes on at 4 with --json.
        ++i;
        return true;
    }
    // A missing value and one that apply turned down get the same message, for example "--wait
    // needs a number of seconds".
    error = std::string (option.name) + " needs " + option.needs;
    return false;
}

bool parseWith (const std::vector<std::string>& args, CliOptions& options, std::string& error)
{
    // Starts from the defaults, so nothing that the caller left in `options` survives, even when
    // parsing fails.
    options = CliOptions {};
    const CommandRow* row = commandOf (args, error);
    if (row == nullptr)
        return false;
    options.command = row->command;

    std::size_t next = 1;
    if (! takeImage (*row, args, options, next, error))
        return false;

    // One flag per option of the row, at the same index, for the test on shared brackets.
    std::vector<bool> given (row->options.size(), false);
    for (std::size_t i = next; i < args.size(); ++i)
    {
        if (isHelp (args[i]))
        {
            // Help takes the place of the command: whatever was set so far is dropped and only
            // helpFor is kept, and the arguments after it are not looked at. An error in an
            // argument before it has already ended the parse.
            options = CliOptions {};
            options.helpFor = row->command;
            return true;
        }
        const std::size_t index = optionIndex (*row, args[i]);
        // optionIndex gives the number of options when nothing matches. This must be tested before
        // the index is used, as it is one past the end of `given` and of the options.
        if (index == row->options.size())
        {
            error = "unexpected argument '" + args[i] + "'";
            return false;
        }
        if (! firstOfItsBrackets (*row, index, given, error))
            return false;
        given[index] = true;
        if (! takeOption (row->options[index], args, i, options, error))
            return false;
    }
    return true;
}
} // namespace

bool CommandLine::parse (const std::vector<std::string>& args, CliOptions& options, std::string& error)
{
    if (parseWith (args, options, error))
        return true;
    // The parse may have stopped before it came to --json: "program --json" fails on the missing
    // image, before any option is read. Looking through all the arguments lets the usage error
    // still be reported in the form asked for.
    options.json = std::find (args.begin(), args.end(), "--json") != args.end();
    return false;
}

std::string CommandLine::helpText (CliCommand command)
{
    const CommandRow* row = rowFor (command);
    // Asking for the help of the help command gives the general text below, as does a command
    // without a row.
    if (row != nullptr && command != CliCommand::help)
    {
        std::string text = "Usage: " + synopsis (*row) + "\n" + indented (row->help, "  ") + "\n";
        if (row->image == Image::taken)
            text += "\n" + std::string (imageNote) + "\n";
        if (! row->options.empty())
        {
            // The longest option with its value sets the column for the help texts. For program
            // that is "--wait SECONDS", 14 characters, so the texts start after 18: two spaces
            // before the name, the width, and two more.
            std::size_t width = 0;
            for (const OptionRow& option : row->options)
                width = std::max (width, optionWithValue (option).size());
            text += "\nOptions:\n";
            for (const OptionRow& option : row->options)
            {
                const std::string name = optionWithValue (option);
                // indented also puts the indent before the first line, where the name and its
                // padding already fill that space, so substr cuts it off again. With a width of
                // 14, "--json" gets 10 spaces after it: 2 + 6 + 10 = 18, the column of the lines
                // that follow.
                text += "  " + name + std::string (width + 2 - name.size(), ' ')
                        + indented (option.help, std::string (width + 4, ' ')).substr (width + 4) + "\n";
            }
        }
        if (row->unit == Unit::needed)
            text += "\n" + std::string (unitNote) + "\n";
        text += "\nExit statuses: see " + std::string (programName) + " --help";
        return text;
    }

    // The general help shows each command with its synopsis and description but without its option
    // texts; the notes make up for the most important of them. The exit statuses appear only here,
    // and a command's own help points to them.
    std::string text = "Usage:\n";
    for (const CommandRow& each : commands())
        text += "  " + synopsis (each) + "\n" + indented (each.help, "      ") + "\n";
    return text + "\n" + notes + "\n\n" + exitStatuses;
}

std::string CommandLine::versionText()
{
    return std::string (programName) + " " + product::version();
}
