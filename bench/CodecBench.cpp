// Micro-benchmarks of the per-byte and per-record work on the link: CRC, report encoding, answer
// decoding, reading image records and loading the built-in images.
//
//   build/bench/codec_bench [Google Benchmark options]
//
// bench/run-benchmarks.sh runs it with repetitions and folds the results into its table.
#include "support/BuiltInImageRecords.h"
#include "resources/BuiltInImages.h"
#include "engine/core/FrameCodec.h"
#include "engine/core/HexRecordReader.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace
{
constexpr std::size_t inputReportLength = 64;

// The longest program request: code 03 and two records of 16 data bytes, every field that may
// hold an escapable byte holding one.
std::vector<std::uint8_t> longestProgramRequest()
{
    std::vector<std::uint8_t> payload { 0x03 };
    for (int record = 0; record < 2; ++record)
    {
        std::vector<std::uint8_t> bytes { 0x10, 0x10, 0x10, 0x00 }; // length 16, address 0x1010, data
        bytes.insert (bytes.end(), 16, bootlink::DLE);
        std::uint8_t sum = 0;
        for (const auto b : bytes)
            sum = static_cast<std::uint8_t> (sum + b);
        bytes.push_back (static_cast<std::uint8_t> (-sum));
        payload.insert (payload.end(), bytes.begin(), bytes.end());
    }
    return payload;
}

// A stream of input reports as the unit sends them during a run: one answer frame per report,
// the rest of the report zero.
std::vector<std::uint8_t> answerStream (std::size_t reports)
{
    std::vector<std::uint8_t> stream;
    std::array<std::uint8_t, bootlink::reportCapacity> encoded {};
    for (std::size_t i = 0; i < reports; ++i)
    {
        const std::uint8_t answer[] = { i == 0 ? std::uint8_t { 0x02 } : std::uint8_t { 0x03 } };
        const auto length = bootlink::encodeReport (answer, sizeof (answer), encoded.data(), encoded.size());
        std::array<std::uint8_t, inputReportLength> report {};
        // Skip the report number: reads return the frame bytes only.
        std::copy (encoded.begin() + 1, encoded.begin() + length, report.begin());
        stream.insert (stream.end(), report.begin(), report.end());
    }
    return stream;
}

void crc16PerByte (benchmark::State& state)
{
    std::vector<std::uint8_t> bytes (static_cast<std::size_t> (state.range (0)));
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t> (i * 37 + 11);
    for (auto _ : state)
        benchmark::DoNotOptimize (bootlink::crc16 (bytes.data(), bytes.size()));
    state.SetBytesProcessed (static_cast<std::int64_t> (state.iterations()) * state.range (0));
}
BENCHMARK (crc16PerByte)->Arg (45)->Arg (4096);

void encodeLongestProgramRequest (benchmark::State& state)
{
    const auto payload = longestProgramRequest();
    std::array<std::uint8_t, bootlink::reportCapacity> report {};
    std::uint16_t length = 0;
    for (auto _ : state)
    {
        length = bootlink::encodeReport (payload.data(), payload.size(), report.data(), report.size());
        benchmark::DoNotOptimize (report.data());
        benchmark::ClobberMemory();
    }
    state.counters["report_bytes"] = length;
    state.SetItemsProcessed (static_cast<std::int64_t> (state.iterations()));
    state.SetBytesProcessed (static_cast<std::int64_t> (state.iterations()) * length);
}
BENCHMARK (encodeLongestProgramRequest);

void decodeAnswerStream (benchmark::State& state)
{
    const auto stream = answerStream (256);
    std::size_t frames = 0;
    for (auto _ : state)
    {
        bootlink::FrameDecoder decoder;
        for (std::size_t offset = 0; offset < stream.size(); offset += inputReportLength)
        {
            decoder.decodeChunk (stream.data() + offset, static_cast<std::uint16_t> (inputReportLength));
            if (decoder.rxFrameValid)
            {
                ++frames;
                decoder.rxFrameValid = false;
            }
        }
        benchmark::DoNotOptimize (frames);
    }
    if (frames != static_cast<std::size_t> (state.iterations()) * 256)
        state.SkipWithError ("not every answer frame was decoded");
    state.SetBytesProcessed (static_cast<std::int64_t> (state.iterations() * stream.size()));
}
BENCHMARK (decodeAnswerStream);

void nextRecordMainImage (benchmark::State& state)
{
    HexRecordReader reader;
    testsupport::loadBuiltIn (reader, ImageSelector::main);
    std::array<std::uint8_t, 256> record {};
    std::int64_t records = 0;
    for (auto _ : state)
    {
        reader.rewind();
        while (reader.nextRecord (record.data(), record.size()) != 0)
            ++records;
        benchmark::DoNotOptimize (record.data());
    }
    state.SetItemsProcessed (records);
    state.SetBytesProcessed (static_cast<std::int64_t> (state.iterations())
                             * static_cast<std::int64_t> (getBuiltInImage (ImageSelector::main).size));
}
BENCHMARK (nextRecordMainImage)->Unit (benchmark::kMillisecond);

// Arg 0: main image, 1: front image.
ImageSelector imageFor (const benchmark::State& state)
{
    return state.range (0) == 0 ? ImageSelector::main : ImageSelector::front;
}

void loadImage (benchmark::State& state)
{
    const auto which = imageFor (state);
    HexRecordReader reader;
    for (auto _ : state)
        benchmark::DoNotOptimize (testsupport::loadBuiltIn (reader, which));
    state.counters["lines"] = reader.getTotalLines();
    state.SetBytesProcessed (static_cast<std::int64_t> (state.iterations())
                             * static_cast<std::int64_t> (getBuiltInImage (which).size));
}
BENCHMARK (loadImage)->Arg (0)->Arg (1)->Unit (benchmark::kMicrosecond);

// What counting the lines alone costs when done on the bytes, for comparison with loadImage.
void countLinesOnBytes (benchmark::State& state)
{
    const auto image = getBuiltInImage (imageFor (state));
    std::size_t lines = 0;
    for (auto _ : state)
    {
        lines = static_cast<std::size_t> (std::count (image.data, image.data + image.size, '\n'));
        if (image.size > 0 && image.data[image.size - 1] != '\n')
            ++lines;
        benchmark::DoNotOptimize (lines);
    }
    state.counters["lines"] = static_cast<double> (lines);
    state.SetBytesProcessed (static_cast<std::int64_t> (state.iterations()) * static_cast<std::int64_t> (image.size));
}
BENCHMARK (countLinesOnBytes)->Arg (0)->Arg (1)->Unit (benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
