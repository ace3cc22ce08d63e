#pragma once

// Stepping the programming engine by hand: a clock the test moves, an encoder and decoder for the
// link frames written independently of the engine's own codec, the built-in images parsed
// independently of the engine's reader, and a fixture that points the engine at the simulated unit.

#include "PanelTestSupport.h"

#include "engine/BuiltInImages.h"
#include "engine/FrameCodec.h"
#include "engine/MillisecondClock.h"
#include "engine/ProgrammingEngine.h"
#include "hid/HidPort.h"
#include "tools/simunit/SimulatedUnit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <utility>
#include <string>
#include <vector>

namespace enginetest
{

using Bytes = std::vector<std::uint8_t>;

// Time stands still until the test moves it; safe to move from another thread.
class ManualClock final : public MillisecondClock
{
public:
    explicit ManualClock (std::int64_t start = 1000) : ms (start) {}

    std::int64_t now() const override { return ms.load(); }

    void set (std::int64_t value) { ms.store (value); }
    void advance (std::int64_t by) { ms.fetch_add (by); }

private:
    std::atomic<std::int64_t> ms;
};

// CRC-16/XMODEM bit by bit, deliberately unlike the table-driven one under test.
inline std::uint16_t referenceCrc (const Bytes& bytes)
{
    std::uint16_t crc = 0;
    for (const auto byte : bytes)
    {
        crc = static_cast<std::uint16_t> (crc ^ (byte << 8));
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<std::uint16_t> ((crc & 0x8000) != 0 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

// SOH, the stuffed body (payload, CRC low, CRC high), EOT: what the unit sends back.
inline Bytes frameOf (const Bytes& payload)
{
    Bytes body = payload;
    const auto crc = referenceCrc (payload);
    body.push_back (static_cast<std::uint8_t> (crc & 0xFF));
    body.push_back (static_cast<std::uint8_t> (crc >> 8));

    Bytes frame { 0x01 };
    for (const auto byte : body)
    {
        if (byte == 0x01 || byte == 0x04 || byte == 0x10)
            frame.push_back (0x10);
        frame.push_back (byte);
    }
    frame.push_back (0x04);
    return frame;
}

// What the tool writes for a request: report number 0, then the frame.
inline Bytes reportOf (const Bytes& payload)
{
    Bytes report { 0x00 };
    const auto frame = frameOf (payload);
    report.insert (report.end(), frame.begin(), frame.end());
    return report;
}

inline Bytes concat (Bytes a, const Bytes& b)
{
    a.insert (a.end(), b.begin(), b.end());
    return a;
}

inline std::string hexOf (const Bytes& bytes)
{
    static const char* digits = "0123456789ABCDEF";
    std::string text;
    for (const auto byte : bytes)
    {
        if (! text.empty())
            text += ' ';
        text += digits[byte >> 4];
        text += digits[byte & 0xF];
    }
    return text;
}

// Every line of a built-in image, converted from hex by hand.
inline std::vector<Bytes> imageRecords (ImageSelector which)
{
    const auto image = getBuiltInImage (which);
    const std::string text (image.data, image.size);

    auto nibble = [] (char c) -> int
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return c - 'A' + 10;
    };

    std::vector<Bytes> records;
    std::size_t start = 0;
    while (start < text.size())
    {
        auto end = text.find ("\r\n", start);
        if (end == std::string::npos)
            end = text.size();

        Bytes record;
        for (std::size_t i = start + 1; i + 1 < end; i += 2)
            record.push_back (static_cast<std::uint8_t> (nibble (text[i]) * 16 + nibble (text[i + 1])));
        records.push_back (record);
        start = end + 2;
    }
    return records;
}

inline const char* imageName (ImageSelector which)
{
    return which == ImageSelector::main ? "main" : "front";
}

// One engine, one manual clock and a real HidPort open on the simulated unit, which never answers:
// every answer a test wants comes through processChunk.
class EngineStepFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        simunit::Config config;
        config.silentCodes = { 1, 2, 3 };
        simunit::unit().configure (config);
        bootlink::clearEscapePendingForTest();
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
        juce::String text;
        if (engine.takeStatus (text))
            return text;
        return std::nullopt;
    }

    ProgrammingEngine::TransmitFields fields() const { return engine.getTransmitFields(); }

    static std::vector<Bytes> written()
    {
        std::vector<Bytes> reports;
        for (const auto& report : simunit::unit().snapshot().writtenReports)
            reports.push_back (report.bytes);
        return reports;
    }

    static std::size_t writtenCount() { return simunit::unit().snapshot().writtenReports.size(); }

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

            const bool spent = after.attemptsLeft < before.attemptsLeft
                            || (before.txState == firstTry && after.txState == retry);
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

// Requests and answers as the description gives them.
const Bytes versionRequestReport { 0x00, 0x01, 0x10, 0x01, 0x21, 0x10, 0x10, 0x04 };
const Bytes eraseRequestReport { 0x00, 0x01, 0x02, 0x42, 0x20, 0x04 };
const Bytes eraseAnswer { 0x02 };
const Bytes programAnswer { 0x03 };

const juce::String noResponseLine ("There was no response from device");
const juce::String notValidLine ("Not a valid hex file.");
const juce::String completedLine ("Programming completed. Verification passed successfully.");

} // namespace enginetest
