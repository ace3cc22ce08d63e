// The console the units of a batch share: each unit's lines carry its prefix, records go out as
// they are, no unit draws a bar, and lines written on many threads at once never run into each other.
#include "support/CaseName.h"
#include "support/TextLines.h"

#include "cli/Console.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
using testsupport::linesOf;

// ---- What one unit's console writes ----

struct UnitWriteCase
{
    const char* name;
    // Applies to the shared console alone; the unit's console must report that it is no terminal
    // in either case.
    bool sharedIsTerminal;
    // Set on the shared console and not on the unit's, so the rows also show that a unit follows
    // the shared setting.
    bool recordsOnly;
    // Receives the unit's console, so whatever reaches the streams has passed through it.
    std::function<void (Console&)> write;
    // The full expected text of each stream; an empty string means that nothing at all may be
    // written there.
    const char* out;
    const char* err;
};

void PrintTo (const UnitWriteCase& row, std::ostream* os)
{
    *os << row.name;
}

class UnitConsole : public ::testing::TestWithParam<UnitWriteCase>
{};

TEST_P (UnitConsole, WritesOnTheSharedStreamsWithItsPrefix)
{
    const UnitWriteCase& row = GetParam();
    std::ostringstream out, err;
    Console shared (out, err, row.sharedIsTerminal);
    shared.setRecordsOnly (row.recordsOnly);
    Console unit (shared, "[SIM-1] ");
    row.write (unit);
    EXPECT_EQ (out.str(), row.out);
    EXPECT_EQ (err.str(), row.err);
    // Checked for every row, including the one whose shared console is a terminal.
    EXPECT_FALSE (unit.isTerminal());
}

INSTANTIATE_TEST_SUITE_P (
    Writes, UnitConsole,
    ::testing::Values (
        UnitWriteCase { "Line", false, false, [] (Console& c) { c.line ("Device connected"); },
                        "[SIM-1] Device connected\n", "" },
        UnitWriteCase { "Error", false, false, [] (Console& c) { c.error ("Interrupted"); }, "",
                        "[SIM-1] Interrupted\n" },
        UnitWriteCase { "RecordWithoutPrefix", false, true, [] (Console& c) { c.record ("{\"event\": \"erased\"}"); },
                        "{\"event\": \"erased\"}\n", "" },
        UnitWriteCase { "LineLeftOutWithJson", false, true, [] (Console& c) { c.line ("Flash Erased"); }, "", "" },
        UnitWriteCase { "ErrorStaysWithJson", false, true, [] (Console& c) { c.error ("No progress"); }, "",
                        "[SIM-1] No progress\n" },
        UnitWriteCase { "NoBarOnATerminal", true, false,
                        [] (Console& c) {
                            c.progress (1, 2);
                            c.endProgress();
                        },
                        "", "" }),
    testsupport::CaseName());

TEST (UnitConsole, ALineOfAUnitWipesTheSharedBarAndDrawsItAgain)
{
    std::ostringstream out, err;
    Console shared (out, err, true);
    Console unit (shared, "[SIM-0] ");
    // One of two is 50 %, which fills 20 of the bar's 40 cells.
    shared.progress (1, 2);
    unit.line ("Flash Erased");
    const std::string bar = "[####################....................]  50% (1/2)";
    // The sequence is: return to column 0 and draw, return and erase to the end of the line, write
    // the unit's line with its newline, then draw again. The second bar needs no carriage return
    // because the newline has already left the cursor on a fresh line.
    EXPECT_EQ (out.str(), "\r" + bar + "\r\x1b[K[SIM-0] Flash Erased\n" + bar);
}

// ---- Many threads at once ----

TEST (UnitConsole, LinesOfManyThreadsComeOutWholeAndEachThreadsInOrder)
{
    std::ostringstream out, err;
    Console shared (out, err, false);
    constexpr int threadCount = 6;
    constexpr int linesEach = 300;
    std::vector<std::thread> threads;
    // The index is captured by value because the loop goes on changing it; the shared console is
    // captured by reference and outlives the threads, which are joined below.
    for (int t = 0; t < threadCount; ++t)
        threads.emplace_back ([&shared, t] {
            Console unit (shared, "[U" + std::to_string (t) + "] ");
            for (int i = 0; i < linesEach; ++i)
            {
                // Alternating between the two streams makes the threads compete for both at once.
                unit.line ("line " + std::to_string (i) + " of a unit's run, long enough to be split");
                unit.error ("complaint " + std::to_string (i));
            }
        });
    // Every thread must be finished before the streams are read, since str() would otherwise race
    // with their writes.
    for (std::thread& thread : threads)
        thread.join();

    // A single digit is enough for units 0 to 5; with more than ten threads the pattern would have
    // to accept more.
    const std::regex outLine (R"(\[U(\d)\] line (\d+) of a unit's run, long enough to be split)");
    const std::regex errLine (R"(\[U(\d)\] complaint (\d+))");
    for (const auto& [text, pattern] : { std::pair { out.str(), outLine }, std::pair { err.str(), errLine } })
    {
        std::map<int, int> next;
        std::size_t count = 0;
        for (const std::string& line : linesOf (text))
        {
            std::smatch match;
            // regex_match must cover the whole line, so two lines run together or one cut short
            // fails here.
            ASSERT_TRUE (std::regex_match (line, match, pattern)) << "a broken line: " << line;
            const int unit = std::stoi (match[1]);
            // A unit's entry starts at 0 on first use, so its numbers must come as 0, 1, 2 and so
            // on, however the units are interleaved.
            EXPECT_EQ (std::stoi (match[2]), next[unit]++) << "unit " << unit << "'s lines out of order";
            ++count;
        }
        // 6 threads with 300 lines each make 1800 per stream. The order check alone would miss
        // lines lost from the end of a unit's run.
        EXPECT_EQ (count, static_cast<std::size_t> (threadCount * linesEach));
    }
}

} // namespace
