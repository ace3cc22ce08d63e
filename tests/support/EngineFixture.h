#pragma once

// Stepping the programming engine by hand: one engine on a manual clock and a real HidPort open on
// the simulated unit, which never answers; every answer a test wants comes through processChunk.

#include "support/BuiltInImageRecords.h"
#include "support/LogLines.h"
#include "support/ManualClock.h"
#include "support/ReferenceFraming.h"
#include "support/Strings.h"
#include "support/UnitSetup.h"

#include "engine/core/FrameCodec.h"
#include "engine/core/ProgrammingEngine.h"
#include "hid/HidPort.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace testsupport
{

class EngineStepFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        simunit::Config config;
        config.silentCodes = { 1, 2, 3 };
        simunit::unit().configure (config);
        ASSERT_TRUE (port.open());
    }

    void TearDown() override
    {
        if (port.isOpen())
            port.close();
    }

    void receiveStep() { engine.receiveTask (port); }
    void transmitStep() { engine.transmitTask (port); }

    void answer (const Bytes& payload) { answerChunk (frameOf (payload)); }
    void answerChunk (const Bytes& chunk) { engine.processChunk (chunk.data(), static_cast<int> (chunk.size())); }

    // The pending status text, if any (taking it clears it).
    std::optional<juce::String> taken()
    {
        std::string text;
        if (engine.takeStatus (text))
            return juce::String (text);
        return std::nullopt;
    }

    ProgrammingEngine::TransmitFields fields() const { return engine.getTransmitFields(); }

    static std::vector<Bytes> written() { return writtenBytes(); }

    // What a run of worker iterations did, one iteration per millisecond of the manual clock.
    struct IterationLog
    {
        std::vector<std::int64_t> writeTimes;
        std::vector<Bytes> reports;
        std::int64_t noResponseRaisedAt = -1; // first iteration whose transmit step left the flag set
        std::vector<std::pair<std::int64_t, juce::String>> messages; // taken after each receive step
    };

    // Iterations at from, from + 1, ... to: receive step, take the mailbox, transmit step. The unit
    // is asked for its reports only after a step that spent an attempt (the unit's snapshot can be
    // large); a final count catches any write made without spending one.
    IterationLog runIterations (std::int64_t from, std::int64_t to)
    {
        IterationLog log;
        auto count = writtenCount();
        for (auto t = from; t <= to; ++t)
        {
            clock.set (t);
            receiveStep();
            if (auto text = taken())
                log.messages.emplace_back (t, *text);

            const auto before = fields();
            transmitStep();
            const auto after = fields();

            const bool spent =
                after.attemptsLeft < before.attemptsLeft || (before.txState == firstTry && after.txState == retry);
            if (spent)
            {
                const auto reports = simunit::unit().snapshot().writtenReports;
                for (auto i = count; i < reports.size(); ++i)
                {
                    log.writeTimes.push_back (t);
                    log.reports.push_back (reports[i].bytes);
                }
                count = reports.size();
            }

            if (log.noResponseRaisedAt < 0 && after.noResponse)
                log.noResponseRaisedAt = t;
        }

        EXPECT_EQ (writtenCount(), count) << "reports written without spending an attempt";
        return log;
    }

    ManualClock clock;
    ProgrammingEngine engine { clock };
    HidPort port;
};

} // namespace testsupport
