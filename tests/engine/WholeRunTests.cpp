// Whole programming runs through a BootLoader with its real worker thread and status forwarder,
// against the simulated unit answering at once, exactly as the "Connect", "Load file" and
// "Program" buttons drive it: what the unit received, the events a listener heard and the log.
#include "support/CaseName.h"
#include "support/EngineEventRecorder.h"
#include "support/LogLines.h"
#include "support/BuiltInImageRecords.h"
#include "support/LogRecorder.h"
#include "support/MessageLoopWait.h"
#include "support/Strings.h"
#include "support/UnitSetup.h"

#include "engine/BootLoader.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{

using namespace testsupport;
using Kind = EngineEvent::Kind;

struct ImageCase
{
    const char* name;
    ImageSelector which;
    const char* loadedLine;
    int lines;
    int programRequests; // two records per request
};

void PrintTo (const ImageCase& c, std::ostream* os)
{
    *os << c.name;
}

const ImageCase imageCases[] = {
    { "main", ImageSelector::main, "Main hex file loaded successfully", 4320, 2160 },
    { "front", ImageSelector::front, "Front hex file loaded successfully", 3120, 1560 },
};

class WholeRun : public ::testing::TestWithParam<ImageCase>
{
protected:
    void SetUp() override { simunit::unit().configure (simunit::Config {}); }
};

TEST_P (WholeRun, ProgramsEveryRecordInOrderAndEndsWithTheCompletionLine)
{
    const auto& param = GetParam();

    const auto expectedRecords = imageRecords (param.which);
    ASSERT_EQ (static_cast<int> (expectedRecords.size()), param.lines) << "the test's own reading of the image";

    CommandComponent log;
    LogRecorder recorder (log);
    EventRecorder events;
    auto bootLoader = std::make_unique<BootLoader>();
    bootLoader->setLog (&log);
    bootLoader->addListener (&events);

    ASSERT_TRUE (waitUntil (
        [&] {
            recorder.poll();
            return recorder.contains (versionLine) && events.has (Kind::version);
        },
        3000))
        << recorder.joined();
    EXPECT_EQ (recorder.texts(), linesOf ({ deviceConnected, versionLine }));

    ASSERT_TRUE (bootLoader->loadImage (param.which));
    recorder.poll();
    EXPECT_EQ (recorder.last(), param.loadedLine);

    // What the panel's "Program" button does.
    log.addLine ("Programming...");
    ASSERT_TRUE (bootLoader->startProgramming());

    ASSERT_TRUE (waitUntil (
        [&] {
            recorder.poll();
            return recorder.last() == completionLine && events.has (Kind::completed);
        },
        12000))
        << recorder.joined();
    ASSERT_TRUE (simunit::unit().waitForEndOfFile (1000));

    // Nothing is sent after the answer to the request that carried the end-of-file record, and
    // nothing more is reported.
    const auto requestsAtEnd = requestCount();
    waitFor (300);
    recorder.poll();
    bootLoader->removeListener (&events);
    EXPECT_EQ (requestCount(), requestsAtEnd);

    // connected, version 1.5, erased, one progress event per program answer, completed.
    const auto& all = events.events;
    ASSERT_EQ (all.size(), static_cast<std::size_t> (4 + param.programRequests));
    EXPECT_EQ (all[0], EngineEvent { Kind::connected });
    EXPECT_EQ (all[1], EngineEvent::ofVersion (1, 5));
    EXPECT_EQ (all[2].kind, Kind::erased);
    EXPECT_EQ (all.back().kind, Kind::completed);
    for (int i = 0; i < param.programRequests; ++i)
    {
        const EngineEvent& event = all[static_cast<std::size_t> (3 + i)];
        ASSERT_EQ (event.kind, Kind::progress) << "event " << 3 + i;
        EXPECT_EQ (event.progress.acknowledged, 2 * (i + 1)) << "two records acknowledged per answer";
        EXPECT_EQ (event.progress.total, param.lines);
    }

    // The log's lines follow from the same facts: the version, the erase, each tenth crossed by
    // the acknowledged records, and the completion, which replaces the 100 % line in the mailbox.
    juce::StringArray expectedLines =
        linesOf ({ deviceConnected, versionLine, param.loadedLine, programmingLine, flashErased });
    for (int percent = 10; percent <= 90; percent += 10)
        expectedLines.add (progressPrefix + juce::String (percent) + "%");
    expectedLines.add (completionLine);
    EXPECT_EQ (recorder.texts(), expectedLines);

    const auto snapshot = simunit::unit().snapshot();
    const auto& target = snapshot.target;

    EXPECT_EQ (target.versionRequests, 1);
    EXPECT_EQ (target.eraseRequests, 1);
    EXPECT_EQ (target.programRequests, param.programRequests);
    EXPECT_EQ (snapshot.failedWrites, 0);
    // Every request went out with a read already queued for its answer (see HidPort's reads).
    EXPECT_EQ (snapshot.writesWithNoReadWaiting, 0);
    EXPECT_EQ (snapshot.badCrcRequests, 0);
    EXPECT_EQ (snapshot.malformedRequests, 0);
    EXPECT_EQ (target.recordChecksumErrors, 0);
    EXPECT_EQ (target.malformedRecords, 0);

    // Request order: the version request, the erase, then only program requests.
    ASSERT_EQ (snapshot.requests.size(), static_cast<std::size_t> (2 + param.programRequests));
    EXPECT_EQ (snapshot.requests[0].bytes, Bytes ({ 0x01 }));
    EXPECT_EQ (snapshot.requests[1].bytes, Bytes ({ 0x02 }));
    EXPECT_EQ (requestsWithCode (snapshot, 0x03), static_cast<std::size_t> (param.programRequests));

    // The records relayed unchanged and in file order, the end-of-file record last.
    ASSERT_EQ (target.runStart, 0u);
    ASSERT_EQ (target.records.size(), expectedRecords.size());
    for (std::size_t i = 0; i < expectedRecords.size(); ++i)
        ASSERT_EQ (target.records[i].bytes, expectedRecords[i]) << "record " << i;
    EXPECT_TRUE (target.endOfFileReceived);

    // The last two lines: 90 % and then the completion line; 100 % never reaches the log.
    const auto& shown = log.getLines();
    ASSERT_GE (shown.size(), 2);
    EXPECT_EQ (shown[shown.size() - 2], progressPrefix + "90%");
    EXPECT_EQ (shown[shown.size() - 1], completionLine);
    EXPECT_FALSE (recorder.contains (progressPrefix + "100%"));
    EXPECT_EQ (recorder.count (completionLine), 1);

    // Progress only rises, in whole tenths: no percentage repeats and none comes out of order.
    int previousPercent = 0;
    for (const auto& line : recorder.lines())
    {
        if (! line.text.startsWith (progressPrefix))
            continue;
        const auto number =
            line.text.fromFirstOccurrenceOf (progressPrefix, false, false).upToFirstOccurrenceOf ("%", false, false);
        const int percent = number.getIntValue();
        EXPECT_EQ (line.text, progressPrefix + juce::String (percent) + "%");
        EXPECT_EQ (percent % 10, 0) << line.text;
        EXPECT_GT (percent, previousPercent) << recorder.joined();
        previousPercent = percent;
    }
    EXPECT_EQ (previousPercent, 90);

    // The run's lines come after the load line, in the order the sequence produces them.
    const auto texts = recorder.texts();
    const int programmingAt = texts.indexOf ("Programming...");
    ASSERT_GE (programmingAt, 0);
    EXPECT_EQ (texts.indexOf (param.loadedLine), programmingAt - 1);
    for (int i = programmingAt + 1; i < texts.size() - 1; ++i)
        EXPECT_TRUE (texts[i] == "Flash Erased" || texts[i].startsWith (progressPrefix)) << texts[i];

    bootLoader.reset();
    const auto closed = simunit::unit().snapshot();
    EXPECT_EQ (closed.openDevices, 0);
    EXPECT_EQ (closed.closes, 1);
}

INSTANTIATE_TEST_SUITE_P (BuiltInImages, WholeRun, ::testing::ValuesIn (imageCases), testsupport::CaseName());

// The version request goes out once per connection, on the tick that forwards "Device connected",
// and again for each new connection.
TEST (EngineConnection, SendsTheVersionRequestOncePerConnection)
{
    simunit::unit().configure (simunit::Config {});

    for (int connection = 1; connection <= 2; ++connection)
    {
        CommandComponent log;
        LogRecorder recorder (log);
        auto bootLoader = std::make_unique<BootLoader>();
        bootLoader->setLog (&log);

        ASSERT_TRUE (waitUntil ([&] { return bootLoader->isConnected(); }, 2000)) << "connection " << connection;
        waitUntil (
            [&] {
                recorder.poll();
                return false;
            },
            1000);

        EXPECT_EQ (recorder.texts(), linesOf ({ deviceConnected, versionLine })) << "connection " << connection;

        bootLoader.reset();

        const auto snapshot = simunit::unit().snapshot();
        EXPECT_EQ (snapshot.requests.size(), static_cast<std::size_t> (connection)) << "connection " << connection;
        EXPECT_EQ (requestsWithCode (snapshot, 0x01), static_cast<std::size_t> (connection))
            << "connection " << connection;
        EXPECT_EQ (snapshot.target.versionRequests, connection);
        EXPECT_EQ (snapshot.opens, connection);
        EXPECT_EQ (snapshot.closes, connection);
    }
}

} // namespace
