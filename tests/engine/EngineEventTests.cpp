// The engine's typed events: a whole run of each image through a BootLoader with its real worker and
// forwarder, and the completion path that must not follow a request that was never sent.
#include "support/CaseName.h"
#include "support/LogRecorder.h"
#include "support/MessageLoopWait.h"
#include "support/UnitSetup.h"

#include "engine/BootLoader.h"
#include "ui/CommandComponent.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{

using namespace testsupport;
using Kind = EngineEvent::Kind;

// Every event a connection reports, in order.
class EventRecorder final : public EngineListener
{
public:
    void engineEvent (const EngineEvent& event) override { events.push_back (event); }

    std::vector<Kind> kinds() const
    {
        std::vector<Kind> result;
        for (const auto& event : events)
            result.push_back (event.kind);
        return result;
    }

    bool has (Kind kind) const
    {
        for (const auto& event : events)
            if (event.kind == kind)
                return true;
        return false;
    }

    std::vector<EngineEvent> events;
};

struct EventRunCase
{
    const char* name;
    ImageSelector which;
    int lines;
    int programRequests;
};

void PrintTo (const EventRunCase& c, std::ostream* os)
{
    *os << c.name;
}

class EventRun : public ::testing::TestWithParam<EventRunCase>
{
protected:
    void SetUp() override { simunit::unit().configure (simunit::Config {}); }
};

TEST_P (EventRun, ReportsEveryStepInOrderAndTheLogShowsTheSameFacts)
{
    const auto& param = GetParam();
    CommandComponent log;
    LogRecorder recorder (log);
    EventRecorder events;
    auto bootLoader = std::make_unique<BootLoader>();
    bootLoader->setLog (&log);
    bootLoader->addListener (&events);

    ASSERT_TRUE (waitUntil (
        [&] {
            recorder.poll();
            return events.has (Kind::version);
        },
        3000));
    waitFor (100);
    recorder.poll();
    ASSERT_TRUE (bootLoader->loadImage (param.which));
    log.addLine ("Programming...");
    recorder.poll();
    ASSERT_TRUE (bootLoader->startProgramming());
    ASSERT_TRUE (waitUntil (
        [&] {
            recorder.poll();
            return events.has (Kind::completed);
        },
        12000));
    waitFor (200);
    recorder.poll();
    bootLoader->removeListener (&events);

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
    juce::StringArray expected;
    expected.add ("Device connected");
    expected.add ("Bootloader Firmware Version: 1.5");
    expected.add (param.which == ImageSelector::main ? "Main hex file loaded successfully"
                                                     : "Front hex file loaded successfully");
    expected.add ("Programming...");
    expected.add ("Flash Erased");
    for (int percent = 10; percent <= 90; percent += 10)
        expected.add ("Programming progress: " + juce::String (percent) + "%");
    expected.add ("Programming completed. Verification passed successfully.");
    EXPECT_EQ (recorder.texts(), expected);
}

INSTANTIATE_TEST_SUITE_P (Images, EventRun,
                          ::testing::Values (EventRunCase { "main", ImageSelector::main, 4320, 2160 },
                                             EventRunCase { "front", ImageSelector::front, 3120, 1560 }),
                          testsupport::CaseName());

TEST (EngineEvents, AnswerWithAnUnknownCodeIsReportedAndDrivesNothing)
{
    simunit::Config config;
    config.answerCodeOverride = 0x7E;
    simunit::unit().configure (config);
    CommandComponent log;
    EventRecorder events;
    auto bootLoader = std::make_unique<BootLoader>();
    bootLoader->setLog (&log);
    bootLoader->addListener (&events);

    ASSERT_TRUE (waitUntil ([&] { return events.has (Kind::unknownAnswer); }, 3000));
    waitFor (300);
    bootLoader->removeListener (&events);
    ASSERT_EQ (events.events.size(), 2u);
    EXPECT_EQ (events.events[1], EngineEvent::ofUnknownAnswer (0x7E));
    EXPECT_EQ (requestCount(), 1u) << "an unknown answer ends the request and starts nothing";
}

} // namespace
