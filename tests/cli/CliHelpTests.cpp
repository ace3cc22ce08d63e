// The tool's own description: COMMAND --help, --version beside the project's version, and the
// synopsis that the help, the production guide (docs/production.md) and the manual page each carry.
#include "support/CaseName.h"
#include "support/CliRun.h"
#include "support/ProjectVersion.h"
#include "support/TextFiles.h"
#include "cli/CommandLine.h"
#include "tools/simunit/SimulatedUnit.h"

#include <gtest/gtest.h>

#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#ifndef BOOTLOADER_SOURCE_DIR
 #error "BOOTLOADER_SOURCE_DIR must name the source tree, for docs/production.md, the manual page and CMakeLists.txt"
#endif

namespace
{
using namespace testsupport;

const std::string sourceDir = BOOTLOADER_SOURCE_DIR;

// Prefix test on each line: rfind limited to position 0 cannot match further along.
bool hasLineStarting (const std::string& text, const std::string& start)
{
    for (const std::string& line : linesOf (text))
        if (line.rfind (start, 0) == 0)
            return true;
    return false;
}

// ---- COMMAND --help ----

struct CommandHelpCase
{
    // Names the case in the test's name and in failure messages, through CaseName and PrintTo().
    const char* name;
    std::vector<std::string> args;
    std::string synopsis;             // the first line
    std::vector<std::string> options; // each starts a line after two spaces, in this order
    std::vector<std::string> absent;  // options of other commands
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in place of its raw
// bytes. It must stay in the namespace of the struct to be found.
void PrintTo (const CommandHelpCase& row, std::ostream* os)
{
    *os << row.name;
}

class CliCommandHelp : public CliTest,
                       public ::testing::WithParamInterface<CommandHelpCase>
{};

TEST_P (CliCommandHelp, ShowsThatCommandsSynopsisAndOptionsOnly)
{
    const CommandHelpCase& row = GetParam();
    // A unit is attached on purpose: with none, a command that ran in place of showing its help
    // would have nothing to open, and the check for zero opens would prove little.
    simunit::unit().configure (unitWith (simunit::DeviceSet::one));
    const CliRun run = runCli (row.args);
    EXPECT_EQ (run.status, statusOk);
    EXPECT_TRUE (run.err.empty()) << run.err;
    EXPECT_EQ (simunit::unit().snapshot().opens, 0) << "help must not touch the unit";

    const std::vector<std::string> lines = linesOf (run.out);
    ASSERT_FALSE (lines.empty());
    EXPECT_EQ (lines.front(), "Usage: " + row.synopsis);

    // Each search starts where the last option was found, so an option that is present but listed
    // too early counts as missing. After a miss the start stays put, and the options that follow
    // are still checked.
    std::size_t after = 0;
    for (const std::string& option : row.options)
    {
        // The line break and two spaces tie the match to the start of an option's line, so the
        // synopsis, which names the same options, cannot satisfy it. The space after it stops a
        // longer word from matching.
        const std::size_t at = run.out.find ("\n  " + option + " ", after);
        EXPECT_NE (at, std::string::npos) << option << " missing or out of order in\n" << run.out;
        if (at != std::string::npos)
            after = at;
    }
    // Given without their values, so that "--wait" also catches a line starting "--wait SECONDS".
    for (const std::string& option : row.absent)
        EXPECT_FALSE (hasLineStarting (run.out, "  " + option)) << option << " in\n" << run.out;
    for (const char* other : { "list", "version", "program", "check" })
    {
        const std::string otherSynopsis = std::string ("bootloader-cli ") + other;
        // Skips the row's own command: for a "program" row only list, version and check are looked
        // for.
        if (row.synopsis.rfind (otherSynopsis, 0) != 0)
        {
            EXPECT_EQ (run.out.find (otherSynopsis), std::string::npos) << other << " in\n" << run.out;
        }
    }
}

INSTANTIATE_TEST_SUITE_P (
    Commands, CliCommandHelp,
    ::testing::Values (
        CommandHelpCase { "Program",
                          { "program", "--help" },
                          "bootloader-cli program IMAGE [--path P | --serial S | --all] [--wait SECONDS] [--loop] "
                          "[--json] [--record FILE]",
                          { "--path P", "--serial S", "--all", "--wait SECONDS", "--loop", "--json", "--record FILE" },
                          {} },
        CommandHelpCase { "ProgramAfterItsImage",
                          { "program", "main", "--loop", "-h" },
                          "bootloader-cli program IMAGE [--path P | --serial S | --all] [--wait SECONDS] [--loop] "
                          "[--json] [--record FILE]",
                          { "--path P", "--serial S", "--all", "--wait SECONDS", "--loop", "--json", "--record FILE" },
                          {} },
        CommandHelpCase { "Version",
                          { "version", "--help" },
                          "bootloader-cli version [--path P | --serial S] [--wait SECONDS] [--json]",
                          { "--path P", "--serial S", "--wait SECONDS", "--json" },
                          { "--all", "--loop" } },
        CommandHelpCase { "List",
                          { "list", "--help" },
                          "bootloader-cli list [--json]",
                          { "--json" },
                          { "--path", "--serial", "--all", "--wait", "--loop" } },
        CommandHelpCase { "Check",
                          { "check", "--help" },
                          "bootloader-cli check IMAGE [--json]",
                          { "--json" },
                          { "--path", "--serial", "--all", "--wait", "--loop" } }),
    testsupport::CaseName());

// Each help text is whole lines: it ends with one line end, so whatever follows (a shell's prompt,
// the next command's output) starts a line of its own, and no blank line trails.
TEST_F (CliTest, EveryHelpEndsWithExactlyOneLineEnd)
{
    // Covers the general help, the help of each command and, with the unknown option --fast, the
    // help printed after a usage error.
    for (const std::vector<std::string>& args : { std::vector<std::string> { "--help" },
                                                  { "help" },
                                                  { "list", "--help" },
                                                  { "version", "--help" },
                                                  { "program", "--help" },
                                                  { "check", "-h" },
                                                  { "program", "--fast" } })
    {
        const CliRun run = runCli (args);
        // A usage error prints the help on stderr.
        const std::string& text = run.status == statusOk ? run.out : run.err;
        // An ASSERT because the check two lines down reads text[size - 2], an index that would
        // wrap round on a shorter text.
        ASSERT_GE (text.size(), 2u) << args.front();
        EXPECT_EQ (text.back(), '\n') << args.front() << " " << args.back();
        EXPECT_NE (text[text.size() - 2], '\n') << args.front() << " " << args.back();
    }
}

// ---- Usage errors keep --json for the report ----

struct JsonKeptCase
{
    // One faulty command line and whether JSON output must still be recognised in it.
    const char* name;
    std::vector<std::string> args;
    bool json;
};

void PrintTo (const JsonKeptCase& row, std::ostream* os)
{
    *os << row.name;
}

class CommandLineMistake : public ::testing::TestWithParam<JsonKeptCase>
{};

// parse() has to fill in options.json even when it returns false, since the caller needs it to
// choose the form of the error report. It therefore cannot simply stop at the first mistake: in
// "version --wait soon --json" the flag comes after the bad value.
TEST_P (CommandLineMistake, StillSaysWhetherJsonWasAskedFor)
{
    CliOptions options;
    std::string error;
    EXPECT_FALSE (CommandLine::parse (GetParam().args, options, error));
    EXPECT_FALSE (error.empty());
    EXPECT_EQ (options.json, GetParam().json);
}

// In JsonWhereTheValueShouldBe, --json stands where --wait expects its seconds. That is an error,
// but the flag still counts.
INSTANTIATE_TEST_SUITE_P (
    Arguments, CommandLineMistake,
    ::testing::Values (JsonKeptCase { "JsonBeforeTheMistake", { "program", "main", "--json", "--fast" }, true },
                       JsonKeptCase { "JsonAfterTheMistake", { "version", "--wait", "soon", "--json" }, true },
                       JsonKeptCase { "JsonWhereTheValueShouldBe", { "program", "main", "--wait", "--json" }, true },
                       JsonKeptCase { "JsonWithoutTheImage", { "check", "--json" }, true },
                       JsonKeptCase { "NoJson", { "program", "main", "--wait" }, false }),
    testsupport::CaseName());

// ---- Version ----

TEST_F (CliTest, VersionOptionPrintsTheProjectsVersion)
{
    // Read from CMakeLists.txt at run time, so the expected text follows the project's version
    // without a change here.
    const std::string version = projectVersion (sourceDir);
    ASSERT_FALSE (version.empty()) << "no project(bootloader VERSION ...) in CMakeLists.txt";
    const CliRun run = runCli ({ "--version" });
    EXPECT_EQ (run.status, statusOk);
    EXPECT_EQ (run.out, "bootloader-cli " + version + "\n");
    EXPECT_TRUE (run.err.empty()) << run.err;
}

// ---- One synopsis in the help, the production guide and the manual page ----

std::string collapsedSpaces (const std::string& text)
{
    // A space is kept only after a character that is not a space, which drops leading ones and
    // shortens runs; the loop at the end removes a trailing one. "  a   b " becomes "a b". Other
    // white space is left alone.
    std::string out;
    for (const char c : text)
        if (c != ' ' || (! out.empty() && out.back() != ' '))
            out += c;
    while (! out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

// The synopsis lines of --help: those of its usage that name the program after two spaces.
std::vector<std::string> helpSynopsis()
{
    // The two leading spaces separate these lines from a first line such as "Usage: bootloader-cli
    // ...", and substr (2) then removes them.
    std::vector<std::string> lines;
    for (const std::string& line : linesOf (runCli ({ "--help" }).out))
        if (line.rfind ("  bootloader-cli ", 0) == 0)
            lines.push_back (collapsedSpaces (line.substr (2)));
    return lines;
}

// The production guide's first code block in its section on the commands.
std::vector<std::string> readmeSynopsis()
{
    // Returns an empty list when the heading or the code block is not found. The comparison with
    // the help then fails, as that list is known not to be empty.
    const std::string text = fileText (sourceDir + "/docs/production.md");
    std::vector<std::string> lines;
    const std::size_t section = text.find ("\n## The commands\n");
    if (section == std::string::npos)
        return lines;
    // Looks for a bare fence on a line of its own; one that names a language, such as "```sh",
    // does not match.
    const std::size_t open = text.find ("\n```\n", section);
    if (open == std::string::npos)
        return lines;
    // The opening fence with its two line breaks is 5 characters, so the text starts at the
    // block's first line.
    std::istringstream block (text.substr (open + 5));
    for (std::string line; std::getline (block, line) && line != "```";)
        lines.push_back (collapsedSpaces (line));
    return lines;
}

// The words of a roff request line, quotes honoured.
std::vector<std::string> roffArguments (const std::string& line)
{
    // A quote opens a quoted word only at the start of that word, and spaces inside the quotes
    // belong to it: `--path " P"` gives "--path" and " P".
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < line.size())
    {
        if (line[i] == ' ')
        {
            ++i;
            continue;
        }
        std::string word;
        if (line[i] == '"')
        {
            for (++i; i < line.size() && line[i] != '"'; ++i)
                word += line[i];
            // Steps over the closing quote. When there is none, i ends one past the size, which
            // the loop's `<` still stops at.
            ++i;
        }
        else
            for (; i < line.size() && line[i] != ' '; ++i)
                word += line[i];
        words.push_back (word);
    }
    return words;
}

// What a roff line of the synopsis prints, font changes and escapes gone.
std::string roffPrinted (const std::string& line)
{
    // Works in two passes: a request line is first turned into its words joined, then the escapes
    // are removed from the result. A line without a leading dot goes straight to the second pass.
    std::string text = line;
    if (! line.empty() && line[0] == '.')
    {
        const std::size_t space = line.find (' ');
        // For ".BR --path" the space is at 3, so the request is the 2 characters "BR". A request
        // with no arguments takes the rest of the line and yields no words.
        const std::string request = line.substr (1, space == std::string::npos ? std::string::npos : space - 1);
        const std::vector<std::string> words =
            roffArguments (space == std::string::npos ? std::string() : line.substr (space + 1));
        // .B and .I set their words apart; the alternating ones (.BR, .IR, ...) run them together.
        const std::string between = request.size() == 1 ? " " : "";
        text.clear();
        // `.B a b` gives "a b", while `.BR a b` gives "ab", so in the second form any space must
        // come from a quoted word.
        for (std::size_t i = 0; i < words.size(); ++i)
            text += (i > 0 ? between : "") + words[i];
    }
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        // A backslash at the very end has nothing to escape and is printed as it is. Otherwise
        // "\fB" vanishes whole and "\-\-json" becomes "--json".
        if (text[i] != '\\' || i + 1 == text.size())
            out += text[i];
        else if (text[i + 1] == 'f' && i + 2 < text.size())
            i += 2; // a font change
        else if (text[i + 1] == '%' || text[i + 1] == '&')
            ++i;
        else
            out += text[++i]; // \- and "\ " print what follows
    }
    return out;
}

// Gathers the text between ".SH SYNOPSIS" and the next section heading. Source lines are joined
// with spaces until a .br ends the printed line, so one synopsis line may span several requests.
std::vector<std::string> manualSynopsis()
{
    std::istringstream page (fileText (sourceDir + "/packaging/man/bootloader-cli.1"));
    std::vector<std::string> lines;
    bool inSynopsis = false;
    std::string current;
    for (std::string line; std::getline (page, line);)
    {
        if (line.rfind (".SH", 0) == 0)
        {
            // Leaves at the first heading after the synopsis; headings before it only update the
            // flag.
            if (inSynopsis)
                break;
            inSynopsis = line == ".SH SYNOPSIS";
            continue;
        }
        // Skips other sections and roff comment lines, which start with .\" and print nothing.
        if (! inSynopsis || line.rfind (".\\\"", 0) == 0)
            continue;
        if (line == ".br")
        {
            lines.push_back (collapsedSpaces (current));
            current.clear();
        }
        else
            current += " " + roffPrinted (line);
    }
    // The last synopsis line has no .br after it, so what was gathered is added here unless it is
    // blank.
    if (! collapsedSpaces (current).empty())
        lines.push_back (collapsedSpaces (current));
    return lines;
}

TEST_F (CliTest, ReadmeAndManualPageShowTheSynopsisOfTheHelp)
{
    const std::vector<std::string> help = helpSynopsis();
    // Must stop the test: both readers return an empty list when they find nothing, and that would
    // equal an empty help.
    ASSERT_FALSE (help.empty());
    EXPECT_EQ (readmeSynopsis(), help) << "docs/production.md's first block under \"## The commands\"";
    EXPECT_EQ (manualSynopsis(), help) << "packaging/man/bootloader-cli.1's SYNOPSIS";
}

} // namespace
