// The engine's typed events: the completion path that must not follow a request that was never
// sent. The events of a whole run are checked in WholeRunTests.cpp.
#include "support/EngineEventRecorder.h"
#include "support/MessageLoopWait.h"
#include "support/UnitSetup.h"

#include "engine/BootLoader.h"
#include "ui/CommandComponent.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{

using namespace testsupport;
using Kind = EngineEvent::Kind;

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
