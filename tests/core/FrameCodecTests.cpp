/*
 * Checks the link's byte framing in both directions. The CRC and the encoder are compared with a
 * reference and with known reports, and the encoder is also given buffers that are too small. The
 * decoder gets lists of chunks, and its public state is compared after the last one. The final
 * test joins the two: it encodes random payloads, cuts the reports into chunks and expects the
 * same payloads back. A decoded frame stays in the decoder until the caller clears rxFrameValid,
 * and until then later chunks have no effect.
 */
#include "engine/core/FrameCodec.h"
#include "support/CaseName.h"
#include "support/ReferenceFraming.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace
{

using testsupport::bodyOf;
using testsupport::Bytes;
using testsupport::concat;
using testsupport::frameOf;
using testsupport::referenceCrc;

Bytes padded (Bytes bytes, std::size_t size)
{
    bytes.resize (size, 0x00);
    return bytes;
}

Bytes patternBytes (std::size_t length)
{
    // Steps through every value, control bytes included.
    Bytes bytes (length);
    // 7 is odd, so 256 steps would reach all 256 values. In the 250-byte pattern used below, the
    // three bytes that need an escape do occur: 0x01 at index 0, 0x04 at 37 and 0x10 at 185.
    for (std::size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<std::uint8_t> (i * 7 + 1);
    return bytes;
}

// Returns an empty vector when the encoder refuses, since its length is then 0 and the buffer is
// cut to that.
Bytes encode (const Bytes& payload, std::size_t capacity = bootlink::reportCapacity)
{
    Bytes report (capacity);
    const std::uint16_t length = bootlink::encodeReport (payload.data(), payload.size(), report.data(), capacity);
    report.resize (length);
    return report;
}

// ---------------------------------------------------------------------------------------------
// CRC

TEST (FrameCodecCrc, CheckValueOverAsciiDigits)
{
    const std::string digits = "123456789";
    // 0x31C3 is the well-known check value of the CRC with polynomial 0x1021 and start value 0,
    // which tells it from variants that share the polynomial but start at 0xFFFF.
    EXPECT_EQ (bootlink::crc16 (reinterpret_cast<const std::uint8_t*> (digits.data()), digits.size()), 0x31C3);
}

TEST (FrameCodecCrc, EmptyInputIsZeroWhateverThePointer)
{
    const std::uint8_t bytes[] = { 0x31, 0x32, 0x33 };
    EXPECT_EQ (bootlink::crc16 (bytes, 0), 0x0000);
    EXPECT_EQ (bootlink::crc16 (nullptr, 0), 0x0000);
}

TEST (FrameCodecCrc, MatchesBitwiseReferenceOnRandomInputs)
{
    // The fixed seed makes a failing iteration come back on the next run. Lengths start at 0, so
    // empty input is covered here too.
    std::mt19937 rng (0xC0DEC);
    std::uniform_int_distribution<int> lengthDist (0, 300);
    std::uniform_int_distribution<int> byteDist (0, 255);
    for (int iteration = 0; iteration < 2000; ++iteration)
    {
        Bytes bytes (static_cast<std::size_t> (lengthDist (rng)));
        for (auto& b : bytes)
            b = static_cast<std::uint8_t> (byteDist (rng));
        ASSERT_EQ (bootlink::crc16 (bytes.data(), bytes.size()), referenceCrc (bytes)) << "iteration " << iteration;
    }
}

// ---------------------------------------------------------------------------------------------
// Encoder

struct EncoderVector
{
    const char* name;
    Bytes payload;
    Bytes report;
};

// Each report is the number 0x00, a 0x01 that opens the frame, the payload, the CRC with its low
// byte first, and a 0x04 that closes it. Between the delimiters, 0x01, 0x04 and 0x10 get a 0x10 in
// front and keep their value: payload 01 with CRC 0x1021 becomes 10 01 21 10 10.
const std::vector<EncoderVector>& encoderVectors()
{
    static const std::vector<EncoderVector> vectors {
        { "version request: CRC 0x1021, payload and CRC high byte escaped",
          { 0x01 },
          { 0x00, 0x01, 0x10, 0x01, 0x21, 0x10, 0x10, 0x04 } },
        { "erase request", { 0x02 }, { 0x00, 0x01, 0x02, 0x42, 0x20, 0x04 } },
        { "program request with only the end-of-file record",
          { 0x03, 0x00, 0x00, 0x00, 0x01, 0xFF },
          { 0x00, 0x01, 0x03, 0x00, 0x00, 0x00, 0x10, 0x01, 0xFF, 0x21, 0xE3, 0x04 } },
        { "program request with a record of 16 data bytes: length byte 0x10 escaped",
          { 0x03, 0x10, 0x01, 0x00, 0x00, 0x21, 0x46, 0x01, 0x36, 0x01, 0x21,
            0x47, 0x01, 0x36, 0x00, 0x7E, 0xFE, 0x09, 0xD2, 0x19, 0x01, 0x40 },
          { 0x00, 0x01, 0x03, 0x10, 0x10, 0x10, 0x01, 0x00, 0x00, 0x21, 0x46, 0x10, 0x01, 0x36, 0x10, 0x01, 0x21,
            0x47, 0x10, 0x01, 0x36, 0x00, 0x7E, 0xFE, 0x09, 0xD2, 0x19, 0x10, 0x01, 0x40, 0x31, 0xFB, 0x04 } },
    };
    return vectors;
}

TEST (FrameCodecEncoder, ProducesKnownReports)
{
    for (const auto& v : encoderVectors())
    {
        SCOPED_TRACE (v.name);
        EXPECT_EQ (encode (v.payload), v.report);
    }
}

// Tries every capacity from zero up to the exact report length. One byte short must give 0, with
// no shortened report, while the exact length must succeed.
TEST (FrameCodecEncoder, RefusesReportsThatDoNotFitAndNeverWritesPastCapacity)
{
    constexpr std::uint8_t guard = 0xAA;
    for (const auto& v : encoderVectors())
    {
        for (std::size_t capacity = 0; capacity <= v.report.size(); ++capacity)
        {
            SCOPED_TRACE (std::string (v.name) + ", capacity " + std::to_string (capacity));
            // The buffer is longer than any capacity tried, so a write past the limit lands on
            // guard bytes and is seen, not lost outside the buffer. What a refused call leaves
            // below the capacity is not checked.
            Bytes buffer (v.report.size() + 16, guard);
            const std::uint16_t length =
                bootlink::encodeReport (v.payload.data(), v.payload.size(), buffer.data(), capacity);
            if (capacity < v.report.size())
            {
                EXPECT_EQ (length, 0);
            }
            else
            {
                ASSERT_EQ (length, v.report.size());
                EXPECT_TRUE (std::equal (v.report.begin(), v.report.end(), buffer.begin()));
            }
            EXPECT_TRUE (std::all_of (buffer.begin() + static_cast<std::ptrdiff_t> (capacity), buffer.end(),
                                      [] (std::uint8_t b) { return b == guard; }));
        }
    }
}

TEST (FrameCodecEncoder, WorstCaseProgramRequestFitsAReport)
{
    // Two records of 16 data bytes in which every byte that can need an escape needs one.
    Bytes record { 0x10, 0x10, 0x10, 0x00 };
    record.insert (record.end(), 16, 0x10);
    record.push_back (0x10);
    const Bytes payload = concat ({ { 0x03 }, record, record });

    const Bytes report = encode (payload, bootlink::reportCapacity);
    // Each record has 21 bytes, of which all but the 0x00 are doubled, which makes 41. Two records
    // take 82, and the report number, the opening byte, the code 0x03, two CRC bytes and the
    // closing byte add 6, which gives 88.
    EXPECT_GE (report.size(), 88u); // two more when the CRC needs escapes too, hence the room for 90
    EXPECT_EQ (report, concat ({ { 0x00 }, frameOf (payload) }));
}

// ---------------------------------------------------------------------------------------------
// Decoder

class DecoderTest : public ::testing::Test
{};

struct Chunk
{
    Bytes bytes;
    // Lets a case pass a count that differs from the bytes supplied, such as 0 with a whole frame
    // in the buffer.
    std::optional<std::uint16_t> count {}; // the byte count unless given
    bool onNewDecoder = false;             // as when the chunk is read on a later connection
};

struct DecoderCase
{
    std::string name;
    std::vector<Chunk> chunks;
    bool frameValid;
    // Escapes are already removed here, but the two CRC bytes are still included. For a rejected
    // or unfinished frame it is whatever the decoder still holds.
    Bytes storedBody; // rxBuffer[0 .. rxLen) after the last chunk
    bool escapePending = false;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo (const DecoderCase& c, std::ostream* os)
{
    *os << c.name;
}

// The last chunk takes what is left. Callers pass 99 because that is the largest chunk the decoder
// takes; one of 100 bytes is dropped whole.
std::vector<Chunk> inChunks (const Bytes& wire, std::size_t size)
{
    std::vector<Chunk> chunks;
    for (std::size_t start = 0; start < wire.size(); start += size)
    {
        const auto first = wire.begin() + static_cast<std::ptrdiff_t> (start);
        const auto last = wire.begin() + static_cast<std::ptrdiff_t> (std::min (start + size, wire.size()));
        chunks.push_back ({ Bytes (first, last) });
    }
    return chunks;
}

std::vector<DecoderCase> decoderCases()
{
    const Bytes answer { 0x01, 0x10, 0x01, 0x10, 0x01, 0x05, 0xA4, 0x54, 0x04 };
    const Bytes answerBody { 0x01, 0x01, 0x05, 0xA4, 0x54 };
    // Differs from the good answer only in the CRC's high byte, 0x55 where 0x54 is right.
    const Bytes badAnswer { 0x01, 0x10, 0x01, 0x10, 0x01, 0x05, 0xA4, 0x55, 0x04 };
    const Bytes eraseAnswer = frameOf ({ 0x02 });

    // These lie on either side of the size limit: with two CRC bytes, 250 makes a body of 252,
    // which is accepted, and 251 makes 253, which is not.
    const Bytes payload250 = patternBytes (250);
    const Bytes payload251 = patternBytes (251);
    // Opens a frame, fills the body buffer completely and then adds an erase answer without its
    // opening 0x01. The byte that no longer fits starts a new body, so 02 42 20 is accepted at the
    // closing 0x04.
    Bytes junkThenUndelimitedFrame { 0x01 };
    junkThenUndelimitedFrame.insert (junkThenUndelimitedFrame.end(), bootlink::maxRxBody, 0x55);
    junkThenUndelimitedFrame.insert (junkThenUndelimitedFrame.end(), eraseAnswer.begin() + 1, eraseAnswer.end());

    // A rejected frame is not cleared: its body stays, and following bytes are added until an
    // unescaped 0x01 starts afresh. The empty payload needs a length check of its own, because the
    // CRC of no bytes is 0x0000 and would match the two zeros received.
    return {
        { "AnswerFrame", { { answer } }, true, answerBody },
        { "WrongCrcKeepsAccumulatingFollowingZeros",
          { { concat ({ badAnswer, { 0x00, 0x00, 0x00 } }) } },
          false,
          { 0x01, 0x01, 0x05, 0xA4, 0x55, 0x00, 0x00, 0x00 } },
        { "SohAfterRejectedFrameStartsAfresh",
          { { concat ({ badAnswer, { 0x00, 0x00, 0x00 }, answer }) } },
          true,
          answerBody },
        { "EmptyPayloadNeverAccepted", { { { 0x01, 0x00, 0x00, 0x04 } } }, false, { 0x00, 0x00 } },
        { "ChunkOf99Decoded", { { padded (answer, 99) } }, true, answerBody },
        { "ChunkOf100Dropped", { { padded (answer, 100) } }, false, {} },
        { "CountZeroIgnored", { { answer, std::uint16_t { 0 } } }, false, {} },
        { "ReadErrorCountIgnored", { { padded (answer, 65535) } }, false, {} },
        { "Body252Accepted", inChunks (frameOf (payload250), 99), true, bodyOf (payload250) },
        { "Body253NeverAccepted", inChunks (frameOf (payload251), 99), false, {} },
        { "ByteAfterFullBufferStartsNewFrame", inChunks (junkThenUndelimitedFrame, 99), true, bodyOf ({ 0x02 }) },
        { "DleBeforePlainByteStoresIt", { { { 0x01, 0x10, 0x41 } } }, false, { 0x41 } },
        { "UnescapedSohInsideFrameRestarts",
          { { concat ({ { 0x01, 0x03, 0x00, 0x07 }, answer }) } },
          true,
          answerBody },
        { "DleEndingChunkLeavesEscapePending", { { { 0x01, 0x41, 0x10 } } }, false, { 0x41 }, true },
        { "DleEndingChunkEscapesSohOfNextChunk",
          { { { 0x01, 0x41, 0x10 } }, { { 0x01, 0x42 } } },
          false,
          { 0x41, 0x01, 0x42 } },
        // The next connection's decoder starts clean: its EOT ends a (too short) frame.
        { "EscapeLeftByOneConnectionNeverReachesTheNext",
          { { { 0x01, 0x41, 0x10 } }, { { 0x04, 0x42 }, std::nullopt, true } },
          false,
          { 0x42 } },
        { "FrameOverTwoChunks",
          { { { 0x01, 0x10, 0x01, 0x10, 0x01, 0x05 } }, { { 0xA4, 0x54, 0x04 } } },
          true,
          answerBody },
        { "OnlyFirstOfTwoFramesInChunkExamined", { { concat ({ answer, eraseAnswer, { 0x10 } }) } }, true, answerBody },
        { "UnconsumedFrameBlocksLaterChunks", { { answer }, { eraseAnswer } }, true, answerBody },
    };
}

class FrameCodecDecoder : public DecoderTest,
                          public ::testing::WithParamInterface<DecoderCase>
{};

TEST_P (FrameCodecDecoder, EndsInExpectedState)
{
    const DecoderCase& c = GetParam();
    auto decoder = std::make_unique<bootlink::FrameDecoder>();
    for (const Chunk& chunk : c.chunks)
    {
        if (chunk.onNewDecoder)
            decoder = std::make_unique<bootlink::FrameDecoder>();
        decoder->decodeChunk (chunk.bytes.data(),
                              chunk.count.value_or (static_cast<std::uint16_t> (chunk.bytes.size())));
        // Checked after every chunk, and also needed below, where rxLen serves as the end of a
        // range in rxBuffer.
        ASSERT_LE (decoder->rxLen, bootlink::maxRxBody);
    }

    EXPECT_EQ (decoder->rxFrameValid, c.frameValid);
    EXPECT_EQ (Bytes (decoder->rxBuffer.begin(), decoder->rxBuffer.begin() + decoder->rxLen), c.storedBody);
    EXPECT_EQ (decoder->escapePending, c.escapePending);
    if (c.frameValid)
    {
        // payload() and payloadLength() must leave out the two CRC bytes that the stored body
        // still ends with.
        const Bytes payload (decoder->payload(), decoder->payload() + decoder->payloadLength());
        EXPECT_EQ (payload, Bytes (c.storedBody.begin(), c.storedBody.end() - 2));
    }
}

INSTANTIATE_TEST_SUITE_P (Cases, FrameCodecDecoder, ::testing::ValuesIn (decoderCases()), testsupport::CaseName());

// ---------------------------------------------------------------------------------------------
// Encoder and decoder together, as the link uses them

class FrameCodecRoundTrip : public DecoderTest
{};

TEST_F (FrameCodecRoundTrip, RandomPayloadsSurviveArbitraryChunking)
{
    std::mt19937 rng (20240611);
    std::uniform_int_distribution<int> lengthDist (1, 250);
    // Chunks stop at 99 bytes because a larger one would be dropped and its frame lost.
    std::uniform_int_distribution<int> chunkDist (1, 99);
    std::uniform_int_distribution<int> byteDist (0, 255);
    // Purely random bytes would seldom need an escape, so about a quarter are drawn from the three
    // control values. This puts many escape pairs across chunk borders.
    std::bernoulli_distribution controlByte (0.25);
    const std::array<std::uint8_t, 3> controls { 0x01, 0x04, 0x10 };

    // One decoder for the whole run, consumed after each frame as the receive path does.
    bootlink::FrameDecoder decoder;
    // Room for the worst case: 250 payload bytes and two CRC bytes, all escaped, plus the report
    // number and the two delimiters, 507 in all. The encoder therefore has no reason to refuse a
    // payload here.
    std::array<std::uint8_t, 2 * (250 + 2) + 3> report {};
    for (int iteration = 0; iteration < 3000; ++iteration)
    {
        SCOPED_TRACE ("iteration " + std::to_string (iteration));
        Bytes payload (static_cast<std::size_t> (lengthDist (rng)));
        for (auto& b : payload)
            b = controlByte (rng) ? controls[static_cast<std::size_t> (byteDist (rng)) % controls.size()]
                                  : static_cast<std::uint8_t> (byteDist (rng));

        const std::uint16_t reportLength =
            bootlink::encodeReport (payload.data(), payload.size(), report.data(), report.size());
        ASSERT_GT (reportLength, 0);
        ASSERT_EQ (report[0], 0x00);

        // The port hands over what follows the report number.
        std::size_t pos = 1;
        while (pos < reportLength)
        {
            const std::size_t size =
                std::min<std::size_t> (static_cast<std::size_t> (chunkDist (rng)), reportLength - pos);
            decoder.decodeChunk (report.data() + pos, static_cast<std::uint16_t> (size));
            pos += size;
            // The closing byte is the last byte of the report, so the frame must become valid with
            // the final chunk and not before it.
            ASSERT_EQ (decoder.rxFrameValid, pos == reportLength);
        }
        ASSERT_EQ (Bytes (decoder.payload(), decoder.payload() + decoder.payloadLength()), payload);
        // Without this the decoder would ignore the chunks of the next iteration and still offer
        // the old payload.
        decoder.rxFrameValid = false;
    }
}

} // namespace
