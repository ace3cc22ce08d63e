// The parts of the child processes of `program --all` that are the same on every platform: the
// Windows command line its children are started with, split again as their C runtime does, and
// the lines cut from what a child writes, whichever line ends it uses, and several children waited
// on at once.
#include "cli/process/ChildProcess.h"
#include "cli/process/ChildSet.h"
#include "cli/process/InterruptFlag.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace
{
// How the Microsoft C runtime (and MinGW's, which uses it) splits a command line into the
// arguments after the program's name: white space separates outside quotes; 2n backslashes before
// a quote are n backslashes and the quote toggles quoting, 2n + 1 are n and a literal quote; other
// backslashes are literal; inside quotes, "" is a literal quote.
std::vector<std::string> splitAsWindowsDoes (const std::string& line)
{
    std::vector<std::string> args;
    std::size_t i = 0;
    for (;;)
    {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        if (i == line.size())
            return args;
        std::string arg;
        bool quoted = false;
        for (; i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t')); ++i)
        {
            std::size_t backslashes = 0;
            while (i < line.size() && line[i] == '\\')
                ++backslashes, ++i;
            if (i < line.size() && line[i] == '"')
            {
                arg.append (backslashes / 2, '\\');
                if (backslashes % 2 == 1)
                    arg += '"';
                else if (quoted && i + 1 < line.size() && line[i + 1] == '"')
                    arg += '"', ++i;
                else
                    quoted = ! quoted;
                continue;
            }
            arg.append (backslashes, '\\');
            if (i == line.size())
                break;
            if (! quoted && (line[i] == ' ' || line[i] == '\t'))
            {
                --i;
                continue;
            }
            arg += line[i];
        }
        args.push_back (arg);
    }
}

std::string commandLineOf (const std::vector<std::string>& args)
{
    std::string line;
    for (const std::string& arg : args)
        line += (line.empty() ? "" : " ") + ChildProcess::quoteForWindows (arg);
    return line;
}

TEST (WindowsCommandLine, PlainArgumentsAndDevicePathsGoAsTheyAre)
{
    // What hidapi lists on Windows: '#', '&', '{', '}' and '?' mean nothing to CreateProcess or the runtime.
    const std::string devicePath =
        R"(\\?\hid#vid_04d8&pid_003c#7&2f3a5b1c&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030})";
    EXPECT_EQ (ChildProcess::quoteForWindows (devicePath), devicePath);
    EXPECT_EQ (ChildProcess::quoteForWindows ("program"), "program");
    EXPECT_EQ (ChildProcess::quoteForWindows ("-"), "-");
    EXPECT_EQ (ChildProcess::quoteForWindows (R"(C:\temp\)"), R"(C:\temp\)");
}

TEST (WindowsCommandLine, QuotesOnlyWhatNeedsIt)
{
    EXPECT_EQ (ChildProcess::quoteForWindows (""), R"("")");
    EXPECT_EQ (ChildProcess::quoteForWindows ("a b"), R"("a b")");
    EXPECT_EQ (ChildProcess::quoteForWindows ("a\tb"), "\"a\tb\"");
    EXPECT_EQ (ChildProcess::quoteForWindows (R"(say "hi")"), R"("say \"hi\"")");
    // A trailing backslash would otherwise escape the closing quote.
    EXPECT_EQ (ChildProcess::quoteForWindows (R"(C:\Program Files\)"), R"("C:\Program Files\\")");
    EXPECT_EQ (ChildProcess::quoteForWindows (R"(a\\"b)"), R"("a\\\\\"b")");
    EXPECT_EQ (ChildProcess::quoteForWindows (R"(a\b c)"), R"("a\b c")");
}

TEST (WindowsCommandLine, EveryArgumentComesBackWhole)
{
    const std::vector<std::vector<std::string>> rows {
        { "program", "main", "--path",
          R"(\\?\hid#vid_04d8&pid_003c#7&2f3a5b1c&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030})", "--json" },
        { "program", "-", "--path", "sim:0" },
        { "", "x", "" },
        { R"(C:\Program Files\tool\)", R"(\\server\share\a b\)", R"(\)", R"(\\)" },
        { R"(")", R"("")", R"(\")", R"(\\")", R"(a"b c"d)", R"(a\\\"b)" },
        { "tab\there", "new\nline", "  spaces  ", "ünïcödé → ✓", "%PATH%", "^&|<>()" },
    };
    for (const auto& args : rows)
    {
        const std::string line = commandLineOf (args);
        EXPECT_EQ (splitAsWindowsDoes (line), args) << line;
    }
}

TEST (WindowsCommandLine, TheReferenceSplitterFollowsTheRuntime)
{
    // Examples from the runtime's documentation, so the round trip above is judged by the right rules.
    using Row = std::pair<std::string, std::vector<std::string>>;
    const std::vector<Row> rows {
        { R"("abc" d e)", { "abc", "d", "e" } },      { R"(a\\b d"e f"g h)", { R"(a\\b)", "de fg", "h" } },
        { R"(a\\\"b c d)", { R"(a\"b)", "c", "d" } }, { R"(a\\\\"b c" d e)", { R"(a\\b c)", "d", "e" } },
        { R"(a"b"" c d)", { R"(ab" c d)" } },
    };
    for (const auto& [line, args] : rows)
        EXPECT_EQ (splitAsWindowsDoes (line), args) << line;
}

#if ! defined(_WIN32)
// Pumps until the child has ended and its output is read, for at most ten seconds. Once its
// streams are closed, pump() no longer waits: the child may still be on its way out.
void pumpToTheEnd (ChildProcess& child, const ChildProcess::LineHandler& handler)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);
    while (! child.hasFinished() && std::chrono::steady_clock::now() < deadline)
    {
        child.pump (10, handler);
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
}

std::vector<std::pair<std::string, bool>> linesOfChild (const std::string& script, const std::string& input = {})
{
    ChildProcess child;
    std::vector<std::pair<std::string, bool>> lines;
    EXPECT_TRUE (child.start ({ "/bin/sh", "-c", script }, input));
    pumpToTheEnd (child, [&] (const std::string& line, bool fromStderr) { lines.emplace_back (line, fromStderr); });
    EXPECT_TRUE (child.hasFinished());
    return lines;
}

TEST (ChildLines, WindowsLineEndsAreCutLikeOthers)
{
    using Lines = std::vector<std::pair<std::string, bool>>;
    EXPECT_EQ (linesOfChild (R"(printf 'one\r\ntwo\n\r\nthree\r')"),
               (Lines { { "one", false }, { "two", false }, { "", false }, { "three\r", false } }));
    EXPECT_EQ (linesOfChild (R"(printf 'a\rb\r\n' >&2)"), (Lines { { "a\rb", true } }));
}

TEST (ChildLines, InputArrivesWholeAndTheStatusComesBack)
{
    ChildProcess child;
    const std::string input = "line one\r\nline two\n\x1a tail";
    ASSERT_TRUE (child.start ({ "/bin/sh", "-c", "od -An -c | tr -s ' ' | head -c 400; exit 7" }, input));
    std::string seen;
    pumpToTheEnd (child, [&] (const std::string& line, bool) { seen += line; });
    ASSERT_TRUE (child.hasFinished());
    EXPECT_EQ (child.exitStatus(), 7);
    EXPECT_NE (seen.find (R"(\r \n)"), std::string::npos) << seen;
    EXPECT_NE (seen.find ("t a i l"), std::string::npos) << seen;
}

// ---- Several children waited on at once ----

using std::chrono::milliseconds;
using std::chrono::steady_clock;

double millisecondsSince (steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli> (steady_clock::now() - start).count();
}

TEST (ChildSet, AChildsLineIsHandedOnWhileAnotherIsStillSilent)
{
    ChildProcess silent;
    ChildProcess prompt;
    ASSERT_TRUE (silent.start ({ "/bin/sh", "-c", "sleep 3; echo late" }, {}));
    ASSERT_TRUE (prompt.start ({ "/bin/sh", "-c", "echo early" }, {}));
    std::vector<std::string> lines;
    ChildSet set;
    set.add (silent, [&] (const std::string& line, bool) { lines.push_back ("silent: " + line); });
    set.add (prompt, [&] (const std::string& line, bool) { lines.push_back ("prompt: " + line); });

    // Waited on in turn, the silent child's three seconds would come first.
    const auto start = steady_clock::now();
    while (lines.empty() && millisecondsSince (start) < 10000)
        set.pump (5000);
    EXPECT_LT (millisecondsSince (start), 1500.0);
    EXPECT_EQ (lines, std::vector<std::string> { "prompt: early" });
}

TEST (ChildSet, SleepsWhileNothingHappensAndWakesOnCtrlC)
{
    InterruptFlag::clear();
    ChildProcess silent;
    ASSERT_TRUE (silent.start ({ "/bin/sh", "-c", "sleep 3" }, {}));
    ChildSet set;
    set.add (silent, [] (const std::string&, bool) {});

    const auto start = steady_clock::now();
    std::thread operatorsCtrlC ([] {
        std::this_thread::sleep_for (milliseconds (300));
        InterruptFlag::raise();
    });
    set.pump (5000);
    const double waitedMs = millisecondsSince (start);
    operatorsCtrlC.join();
    InterruptFlag::clear();
    EXPECT_GE (waitedMs, 250.0);
    EXPECT_LT (waitedMs, 2500.0);
}
#endif
} // namespace
