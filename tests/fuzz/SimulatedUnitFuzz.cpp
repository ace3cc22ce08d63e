// Writes arbitrary output reports to the simulated unit through hidapi's C functions and reads
// its answers without blocking: nothing may crash or wait, and every answer must be one input
// report under 100 bytes holding a frame the host's decoder accepts, with the answer the request
// codes call for.
//
// Input: version major and minor of the boot loader, then a sequence of (length, report bytes);
// each report goes to hid_write as it is, report number first.
#include "FuzzCheck.h"

#include "engine/core/FrameCodec.h"
#include "tools/simunit/DeviceList.h"
#include "tools/simunit/SimulatedUnit.h"

#include <hidapi/hidapi.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace
{

constexpr std::uint8_t readVersion = 0x01;
constexpr std::uint8_t eraseFlash = 0x02;
constexpr std::uint8_t programFlash = 0x03;

// Every report the host accepts is shorter than this; longer ones it drops whole.
constexpr int hostReportLimit = 100;

// Room for more than any input report the unit sends, so a long one shows up as such.
constexpr std::size_t readRoom = 256;

// One write brings at most one answer; a few more reads prove the queue has run dry.
constexpr int readsPerDrain = 4;

struct Session
{
    hid_device* device;
    std::uint8_t versionMajor;
    std::uint8_t versionMinor;
    int acceptedWrites = 0;
    int answers = 0;
};

void checkAnswer (const Session& session, const unsigned char* report, int length)
{
    FUZZ_CHECK (length < hostReportLimit);

    bootlink::FrameDecoder decoder;
    decoder.decodeChunk (report, static_cast<std::uint16_t> (length));
    FUZZ_CHECK (decoder.rxFrameValid);
    FUZZ_CHECK (decoder.rxLen > 2);
    const std::size_t payloadLength = decoder.payloadLength();
    const std::uint16_t stored =
        static_cast<std::uint16_t> (decoder.rxBuffer[payloadLength] | (decoder.rxBuffer[payloadLength + 1] << 8));
    FUZZ_CHECK (bootlink::crc16 (decoder.payload(), payloadLength) == stored);

    const std::uint8_t* payload = decoder.payload();
    switch (payload[0])
    {
        case readVersion:
            FUZZ_CHECK (payloadLength == 3);
            FUZZ_CHECK (payload[1] == session.versionMajor);
            FUZZ_CHECK (payload[2] == session.versionMinor);
            break;
        case eraseFlash:
        case programFlash: FUZZ_CHECK (payloadLength == 1); break;
        default: FUZZ_CHECK (! "answer with a code no request has");
    }
}

void drainAnswers (Session& session)
{
    for (int i = 0; i < readsPerDrain; ++i)
    {
        unsigned char report[readRoom];
        const int length = hid_read (session.device, report, sizeof (report));
        FUZZ_CHECK (length >= 0);
        if (length == 0)
            return;
        ++session.answers;
        checkAnswer (session, report, length);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;

    simunit::Config config;
    config.versionMajor = data[0];
    config.versionMinor = data[1];
    simunit::unit().configure (config);

    Session session { hid_open (simunit::bootVendorId, simunit::bootProductId, nullptr), data[0], data[1] };
    FUZZ_CHECK (session.device != nullptr);
    FUZZ_CHECK (hid_set_nonblocking (session.device, 1) == 0);

    std::size_t pos = 2;
    while (pos < size)
    {
        const std::uint8_t announced = data[pos++];
        const std::size_t length = std::min<std::size_t> (announced, size - pos);
        // A buffer of exactly the report's size, so reading past it is reported.
        const std::vector<unsigned char> report (data + pos, data + pos + length);
        pos += length;

        const int written = hid_write (session.device, report.empty() ? nullptr : report.data(), report.size());
        FUZZ_CHECK (written == -1 || written == static_cast<int> (length));
        if (written > 0)
            ++session.acceptedWrites;
        drainAnswers (session);
        FUZZ_CHECK (session.answers <= session.acceptedWrites);
    }

    hid_close (session.device);
    return 0;
}
