// The simulated unit on its own: its framing pinned to the link protocol's reference byte vectors,
// its boot loader behaviour, and every fault it can play, seen through hidapi's functions.
// Requests are built with the tests' own reference framing (bit-serial CRC) or written out as
// literal bytes, never with the host's codec.
#include "support/CaseName.h"
#include "support/ReferenceFraming.h"
#include "support/TextFiles.h"
#include "tools/simunit/DeviceFraming.h"
#include "tools/simunit/EnvironmentConfig.h"
#include "tools/simunit/SimulatedUnit.h"

#include <gtest/gtest.h>

#include <hidapi/hidapi.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

using std::chrono::milliseconds;
using SteadyClock = std::chrono::steady_clock;

using testsupport::Bytes;
using testsupport::fileText;
using testsupport::firstFrame;
using testsupport::frameOf;
using testsupport::reportOf;
using testsupport::SeenFrame;

// Reference vectors of the link protocol, written out by hand.
using testsupport::endOfFileProgramReport;
using testsupport::eraseRequestReport;
using testsupport::versionAnswerFrame;
using testsupport::versionRequestReport;

// An Intel HEX record in byte form with its checksum.
Bytes hexRecord (std::uint8_t type, std::uint16_t address, const Bytes& data)
{
    Bytes record;
    record.reserve (data.size() + 5);
    // The length field is one byte, so a record can carry at most 255 data bytes. It counts the
    // data alone, not the address, type or checksum.
    record.push_back (static_cast<std::uint8_t> (data.size()));
    record.push_back (static_cast<std::uint8_t> (address >> 8));
    record.push_back (static_cast<std::uint8_t> (address & 0xFF));
    record.push_back (type);
    for (const std::uint8_t byte : data)
        record.push_back (byte);
    unsigned sum = 0;
    for (const std::uint8_t byte : record)
        sum += byte;
    // The checksum is the two's complement of the byte sum, so all bytes of a record add up to 0
    // modulo 256. For 02 00 00 04 08 00 the sum is 0x0E and the checksum 0xF2. The outer mask
    // matters when the sum is already a multiple of 256: 0x100 then becomes 0.
    record.push_back (static_cast<std::uint8_t> ((0x100 - (sum & 0xFF)) & 0xFF));
    return record;
}

// The address is only the lower half of the target address. The upper half comes from the linear
// address record received last, or is 0 when there was none.
Bytes dataRecord (std::uint16_t address, const Bytes& data)
{
    return hexRecord (0x00, address, data);
}

// The upper 16 address bits travel as two data bytes, high byte first. After the record for
// 0x0802, a data record at 0x0010 lands at 0x08020010.
Bytes linearAddressRecord (std::uint16_t upper)
{
    return hexRecord (0x04, 0x0000,
                      { static_cast<std::uint8_t> (upper >> 8), static_cast<std::uint8_t> (upper & 0xFF) });
}

// The bytes before the checksum add up to 1, hence 0xFF.
const Bytes endOfFileRecord { 0x00, 0x00, 0x00, 0x01, 0xFF };

// The records follow the request code 0x03 back to back, with no separator. The receiver finds
// where each one ends from its length byte, so a record with a wrong length would shift all that
// come after it.
Bytes programPayload (const std::vector<Bytes>& records)
{
    Bytes payload { 0x03 };
    for (const Bytes& record : records)
        payload.insert (payload.end(), record.begin(), record.end());
    return payload;
}

// A start at or behind the end also gives true, so callers first check the size of what they
// received, or pass a slice whose length they know.
bool allZero (const Bytes& bytes, std::size_t from)
{
    for (std::size_t i = from; i < bytes.size(); ++i)
        if (bytes[i] != 0)
            return false;
    return true;
}

// The process id keeps test processes that run at the same time from writing to each other's
// files. Tests that use the same name within one process must remove the file when they are done.
std::string temporaryPath (const std::string& name)
{
    return ::testing::TempDir() + "simunit_" + std::to_string (::getpid()) + "_" + name;
}

// ---- Fixture: one open device on a freshly configured unit ----

class SimulatedUnitTest : public ::testing::Test
{
protected:
    // Configuring comes before opening because a new configuration makes existing handles dead.
    // The result is meant for ASSERT_TRUE, which ends the test before a null device reaches the
    // helpers below.
    bool start (const simunit::Config& config = simunit::Config {})
    {
        simunit::unit().configure (config);
        // Without a serial number the first listed unit with these ids is opened, which is sim:0
        // in the configurations used with this fixture.
        device = hid_open (0x04D8, 0x003C, nullptr);
        return device != nullptr;
    }

    void TearDown() override
    {
        // A test that closes the device itself must set the member to null or to a newly opened
        // handle, or it would be closed twice here. Tests that never open one leave it null.
        if (device != nullptr)
            hid_close (device);
    }

    // The report starts with the report number, and hidapi counts that byte in the length it
    // returns. A full write therefore gives report.size(), a failed one -1.
    int send (const Bytes& report) { return hid_write (device, report.data(), report.size()); }

    int sendRequest (const Bytes& payload) { return send (reportOf (payload)); }

    // One input report, waiting at most `timeoutMs`; empty when none came.
    Bytes receive (int timeoutMs = 2000)
    {
        // The buffer is larger than both report lengths used here, 64 and 120 bytes, so the count
        // is the true length of the report and nothing is cut off.
        std::array<std::uint8_t, 512> buffer {};
        const int count = hid_read_timeout (device, buffer.data(), buffer.size(), timeoutMs);
        // A timeout (0) and a failure (-1) both become an empty result. Tests that must tell them
        // apart call hid_read_timeout directly.
        return count > 0 ? Bytes (buffer.begin(), buffer.begin() + count) : Bytes {};
    }

    // The payload of the next answer, which must come in one report with a matching CRC.
    Bytes answerPayload (int timeoutMs = 2000)
    {
        const Bytes report = receive (timeoutMs);
        const std::optional<SeenFrame> frame = firstFrame (report);
        // No report, no frame and a wrong CRC all come back as an empty payload, so a comparison
        // with the expected bytes covers the three at once. A test that wants to see a damaged
        // frame uses firstFrame itself. A second frame in the same report is dropped.
        if (! frame || ! frame->crcMatches)
            return {};
        return frame->payload;
    }

    // The fixture owns this handle and closes it in TearDown.
    hid_device* device = nullptr;
};

// ---- Framing, pinned to the link protocol's reference vectors ----

TEST (SimulatedUnitFraming, CrcOfTheCheckStringIs31C3)
{
    const std::string check = "123456789";
    // 0x31C3 is the published check value for polynomial 0x1021 with start value 0 and no bit
    // reflection. A different start value or bit order would give another result for the same nine
    // digits.
    EXPECT_EQ (simunit::framing::crc16 (reinterpret_cast<const std::uint8_t*> (check.data()), check.size()), 0x31C3);
}

struct DecodeCase
{
    const char* name;
    Bytes report; // report number included
    // A report whose framing holds but whose checksum doesn't is badCrc; one whose framing is
    // broken is malformed.
    simunit::framing::RequestStatus status;
    // Empty for a rejected report: the decoder must not hand out the bytes it had collected before
    // it found the error.
    Bytes payload;
};

void PrintTo (const DecodeCase& testCase, std::ostream* out)
{
    *out << testCase.name;
}

class SimulatedUnitRequestDecoding : public ::testing::TestWithParam<DecodeCase>
{};

TEST_P (SimulatedUnitRequestDecoding, DecodesOrRejectsTheReport)
{
    const Bytes& report = GetParam().report;
    // The decoder sees the bytes behind the report number, so a row's report needs at least that
    // one byte.
    const simunit::framing::DecodedRequest decoded =
        simunit::framing::decodeRequest (report.data() + 1, report.size() - 1);
    EXPECT_EQ (decoded.status, GetParam().status);
    EXPECT_EQ (decoded.payload, GetParam().payload);
}

using Status = simunit::framing::RequestStatus;

// A frame is 01, the escaped payload and CRC, then 04; the CRC goes low byte first, and 10 stands
// before a control byte. Payload 01 has CRC 0x1021, which gives 01 10 01 21 10 10 04. WrongCrc
// changes the 21 to 22 and leaves the framing sound. In CrcOnlyNoPayload the CRC of nothing is 0
// and matches, so the row is refused for its missing payload alone.
INSTANTIATE_TEST_SUITE_P (
    Reports, SimulatedUnitRequestDecoding,
    ::testing::Values (
        DecodeCase { "VersionRequest", versionRequestReport, Status::accepted, { 0x01 } },
        DecodeCase { "EraseRequest", eraseRequestReport, Status::accepted, { 0x02 } },
        DecodeCase { "ProgramRequestWithEndOfFile",
                     endOfFileProgramReport,
                     Status::accepted,
                     { 0x03, 0x00, 0x00, 0x00, 0x01, 0xFF } },
        DecodeCase { "ZeroPaddingAfterTheFrame",
                     { 0x00, 0x01, 0x02, 0x42, 0x20, 0x04, 0x00, 0x00 },
                     Status::accepted,
                     { 0x02 } },
        DecodeCase { "WrongCrc", { 0x00, 0x01, 0x10, 0x01, 0x22, 0x10, 0x10, 0x04 }, Status::badCrc, {} },
        DecodeCase { "NoEndOfFrame", { 0x00, 0x01, 0x02, 0x42, 0x20 }, Status::malformed, {} },
        DecodeCase { "NoStartOfFrame", { 0x00, 0x02, 0x42, 0x20, 0x04 }, Status::malformed, {} },
        DecodeCase {
            "EscapeBeforeAnOrdinaryByte", { 0x00, 0x01, 0x10, 0x02, 0x42, 0x20, 0x04 }, Status::malformed, {} },
        DecodeCase {
            "UnescapedControlByteInTheBody", { 0x00, 0x01, 0x01, 0x21, 0x10, 0x10, 0x04 }, Status::malformed, {} },
        DecodeCase { "CrcOnlyNoPayload", { 0x00, 0x01, 0x00, 0x00, 0x04 }, Status::malformed, {} },
        DecodeCase { "SomethingBehindTheFrame", { 0x00, 0x01, 0x02, 0x42, 0x20, 0x04, 0x7F }, Status::malformed, {} }),
    testsupport::CaseName());

TEST (SimulatedUnitFraming, EncodesTheVersionAnswerAsTheReferenceFrame)
{
    // The CRC of 01 01 05 is 0x54A4, and both 01 bytes need an escape, so three payload bytes
    // become the nine bytes 01 10 01 10 01 05 A4 54 04.
    EXPECT_EQ (simunit::framing::encodeFrame ({ 0x01, 0x01, 0x05 }), versionAnswerFrame);
}

TEST (SimulatedUnitFraming, TestEncoderAgreesWithTheReferenceVectors)
{
    // Guards the test's own encoder, which builds the requests below.
    EXPECT_EQ (reportOf ({ 0x01 }), versionRequestReport);
    // Payload 02 has CRC 0x2042 and holds no control byte, so this vector covers the plain path,
    // while the version request covers escaping in both the payload and the CRC.
    EXPECT_EQ (reportOf ({ 0x02 }), eraseRequestReport);
    EXPECT_EQ (reportOf ({ 0x03, 0x00, 0x00, 0x00, 0x01, 0xFF }), endOfFileProgramReport);
}

// ---- Requests and answers through hidapi's functions ----

TEST_F (SimulatedUnitTest, AnswersTheVersionRequestWithTheReferenceFrame)
{
    simunit::Config config;
    config.inputReportLength = 64;
    ASSERT_TRUE (start (config));

    EXPECT_EQ (send (versionRequestReport), static_cast<int> (versionRequestReport.size()));
    const Bytes report = receive();

    // The size is checked with ASSERT because the slice of nine bytes below would otherwise run
    // past a shorter report.
    ASSERT_EQ (report.size(), 64u);
    EXPECT_EQ (Bytes (report.begin(), report.begin() + 9), versionAnswerFrame);
    EXPECT_TRUE (allZero (report, 9));
    // The account of requests holds the decoded payload, without report number, escapes or CRC.
    // The raw bytes of a write are kept in writtenReports instead.
    EXPECT_EQ (simunit::unit().snapshot().requests.at (0).bytes, Bytes { 0x01 });
}

TEST_F (SimulatedUnitTest, ReportsTheConfiguredVersion)
{
    simunit::Config config;
    config.versionMajor = 2;
    // The largest byte value shows that the version travels as two plain bytes and is neither
    // limited nor turned into decimal digits.
    config.versionMinor = 0xFF;
    ASSERT_TRUE (start (config));

    ASSERT_GT (send (versionRequestReport), 0);
    // The extra parentheses are needed: the preprocessor doesn't treat braces as grouping, so the
    // commas in the list would otherwise split the macro's arguments.
    EXPECT_EQ (answerPayload(), (Bytes { 0x01, 0x02, 0xFF }));
}

TEST_F (SimulatedUnitTest, AnswersEveryRequestCodeOfTheLinkAndIgnoresOthers)
{
    ASSERT_TRUE (start());

    ASSERT_GT (send (eraseRequestReport), 0);
    EXPECT_EQ (answerPayload(), Bytes { 0x02 });
    ASSERT_GT (send (endOfFileProgramReport), 0);
    EXPECT_EQ (answerPayload(), Bytes { 0x03 });

    // Code 0x05 arrives in a valid frame, so it counts among the requests and as unknown, but gets
    // no answer. That is why three requests are expected below with only two answers read.
    ASSERT_GT (sendRequest ({ 0x05 }), 0);
    EXPECT_TRUE (receive (200).empty());

    const simunit::Snapshot seen = simunit::unit().snapshot();
    EXPECT_EQ (seen.requests.size(), 3u);
    EXPECT_EQ (seen.target.unknownRequests, 1);
    EXPECT_TRUE (seen.target.endOfFileReceived);
}

TEST_F (SimulatedUnitTest, IgnoresARequestWithAWrongCrc)
{
    ASSERT_TRUE (start());

    // This is the version request with the CRC's low byte changed from 21 to 22. The write itself
    // still succeeds, because the report did arrive; the frame is dropped later, when it is
    // decoded.
    const Bytes badCrc { 0x00, 0x01, 0x10, 0x01, 0x22, 0x10, 0x10, 0x04 };
    EXPECT_EQ (send (badCrc), static_cast<int> (badCrc.size()));
    EXPECT_TRUE (receive (200).empty());

    const simunit::Snapshot seen = simunit::unit().snapshot();
    EXPECT_EQ (seen.badCrcRequests, 1);
    EXPECT_TRUE (seen.requests.empty());
    // The damaged report is kept byte for byte, although no request was made of it.
    EXPECT_EQ (seen.writtenReports.at (0).bytes, badCrc);
}

TEST_F (SimulatedUnitTest, ReadWithNothingDueReturnsZeroInNonBlockingMode)
{
    ASSERT_TRUE (start());
    // In blocking mode hid_read would wait without limit here, as no request was sent and no
    // answer is due.
    ASSERT_EQ (hid_set_nonblocking (device, 1), 0);

    std::array<std::uint8_t, 64> buffer {};
    EXPECT_EQ (hid_read (device, buffer.data(), buffer.size()), 0);
}

TEST_F (SimulatedUnitTest, BlockingReadWaitsForTheAnswer)
{
    simunit::Config config;
    config.answerDelayMs = 200;
    ASSERT_TRUE (start (config));
    ASSERT_GT (send (versionRequestReport), 0);

    std::array<std::uint8_t, 64> buffer {};
    // The clock starts after the write, so a little of the 200 ms delay may have passed already.
    // The lower bound of 150 ms leaves room for that.
    const auto started = SteadyClock::now();
    EXPECT_EQ (hid_read (device, buffer.data(), buffer.size()), 64);
    EXPECT_GE (SteadyClock::now() - started, milliseconds (150));
}

TEST_F (SimulatedUnitTest, ReadTimeoutReturnsZeroWhenNothingArrives)
{
    ASSERT_TRUE (start());
    std::array<std::uint8_t, 64> buffer {};
    const auto started = SteadyClock::now();
    // 0 means that the time ran out, while a lost device would give -1. The clock check shows that
    // the call really waited instead of returning at once.
    EXPECT_EQ (hid_read_timeout (device, buffer.data(), buffer.size(), 150), 0);
    EXPECT_GE (SteadyClock::now() - started, milliseconds (150));
}

// ---- The boot loader: records and flash ----

TEST_F (SimulatedUnitTest, ProgramRequestsFillTheFlashAcrossExtendedLinearAddresses)
{
    ASSERT_TRUE (start());

    Bytes sixteen;
    for (std::uint8_t i = 0; i < 16; ++i)
        sixteen.push_back (static_cast<std::uint8_t> (0xA0 + i));
    // The upper address half carries over from one request to the next. The value 0x0001, set in
    // the first request, still applies to 0xFFF0 in the second, giving 0x0001FFF0. The value
    // 0x0802 comes last in the second request and takes effect in the third.
    const std::vector<std::vector<Bytes>> requests { { linearAddressRecord (0x0001), dataRecord (0x0000, sixteen) },
                                                     { dataRecord (0xFFF0, { 0x11, 0x22, 0x33, 0x44 }),
                                                       linearAddressRecord (0x0802) },
                                                     { dataRecord (0x0010, { 0x55, 0x66 }), endOfFileRecord } };

    for (const auto& records : requests)
    {
        // Each answer is read before the next request goes out, so a missing or wrong answer is
        // pinned to its own request.
        ASSERT_GT (sendRequest (programPayload (records)), 0);
        EXPECT_EQ (answerPayload(), Bytes { 0x03 });
    }

    // The flash is compared as a whole map, so a byte programmed at a wrong address fails the test
    // just as a missing one does.
    std::map<std::uint32_t, std::uint8_t> expected;
    for (std::uint32_t i = 0; i < 16; ++i)
        expected[0x00010000 + i] = static_cast<std::uint8_t> (0xA0 + i);
    expected[0x0001FFF0] = 0x11;
    expected[0x0001FFF1] = 0x22;
    expected[0x0001FFF2] = 0x33;
    expected[0x0001FFF3] = 0x44;
    expected[0x08020010] = 0x55;
    expected[0x08020011] = 0x66;

    const simunit::Snapshot seen = simunit::unit().snapshot();
    EXPECT_EQ (seen.target.flash, expected);
    EXPECT_TRUE (seen.target.endOfFileReceived);
    EXPECT_EQ (seen.target.recordChecksumErrors, 0);

    // The records of all requests are laid out as one list, six in total. The unit keeps address
    // and end-of-file records as well as data records, in the order received and with their
    // checksums.
    std::vector<Bytes> sent;
    for (const auto& records : requests)
        sent.insert (sent.end(), records.begin(), records.end());
    ASSERT_EQ (seen.target.records.size(), sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i)
        EXPECT_EQ (seen.target.records[i].bytes, sent[i]) << "record " << i;
}

TEST_F (SimulatedUnitTest, ARecordWithABadChecksumIsFlaggedNotProgrammedAndStillAnswered)
{
    ASSERT_TRUE (start());

    Bytes broken = dataRecord (0x0100, { 0xDE, 0xAD });
    // Only the checksum is touched, from 0x72 to 0x73. The length byte stays right, so the unit
    // can still find the record that follows.
    broken.back() ^= 0x01;
    ASSERT_GT (sendRequest (programPayload ({ broken, dataRecord (0x0200, { 0xBE }) })), 0);
    EXPECT_EQ (answerPayload(), Bytes { 0x03 });

    const simunit::Snapshot seen = simunit::unit().snapshot();
    EXPECT_EQ (seen.target.recordChecksumErrors, 1);
    ASSERT_EQ (seen.target.records.size(), 2u);
    EXPECT_FALSE (seen.target.records[0].checksumValid);
    EXPECT_TRUE (seen.target.records[1].checksumValid);
    // The good record is programmed although a broken one came before it in the same request; 0xDE
    // and 0xAD must not show up at 0x0100.
    EXPECT_EQ (seen.target.flash, (std::map<std::uint32_t, std::uint8_t> { { 0x0200, 0xBE } }));
}

TEST_F (SimulatedUnitTest, AProgramRequestThatEndsInsideARecordIsCountedAsMalformed)
{
    ASSERT_TRUE (start());

    const Bytes whole = dataRecord (0x0000, { 0x01, 0x02 });
    // The whole record comes first, to show that what was read before the broken end is kept and
    // programmed. The cut-off rest is counted as malformed but isn't added to the records, and the
    // request is still answered.
    Bytes payload = programPayload ({ whole });
    payload.insert (payload.end(), { 0x10, 0x00, 0x10, 0x00, 0x01 }); // claims 16 data bytes, carries one
    ASSERT_GT (sendRequest (payload), 0);
    EXPECT_EQ (answerPayload(), Bytes { 0x03 });

    const simunit::Snapshot seen = simunit::unit().snapshot();
    EXPECT_EQ (seen.target.malformedRecords, 1);
    EXPECT_EQ (seen.target.records.size(), 1u);
    EXPECT_EQ (seen.target.flash.size(), 2u);
}

TEST_F (SimulatedUnitTest, EraseClearsTheFlashAndStartsANewRunAfterItsEraseTime)
{
    simunit::Config config;
    config.eraseMs = 200;
    ASSERT_TRUE (start (config));

    ASSERT_GT (sendRequest (programPayload ({ dataRecord (0x0000, { 0x01 }), endOfFileRecord })), 0);
    ASSERT_EQ (answerPayload(), Bytes { 0x03 });

    const auto started = SteadyClock::now();
    ASSERT_GT (send (eraseRequestReport), 0);
    std::array<std::uint8_t, 64> buffer {};
    // A read with timeout 0 polls without waiting. Getting nothing here shows that the answer is
    // held back until the erase time is over.
    EXPECT_EQ (hid_read_timeout (device, buffer.data(), buffer.size(), 0), 0);
    EXPECT_EQ (answerPayload (3000), Bytes { 0x02 });
    EXPECT_GE (SteadyClock::now() - started, milliseconds (200));

    const simunit::Snapshot seen = simunit::unit().snapshot();
    EXPECT_TRUE (seen.target.flash.empty());
    EXPECT_FALSE (seen.target.endOfFileReceived);
    // Erasing empties the flash but keeps the list of records. The data record and the end-of-file
    // record sent before it have the indices 0 and 1, so the new run starts at index 2, where the
    // list now ends.
    EXPECT_EQ (seen.target.runStart, 2u);
    EXPECT_EQ (seen.target.records.size(), 2u);
}

// ---- Faults ----

struct DelayCase
{
    const char* name;
    // Sets only what the case is about, on a default configuration.
    std::function<void (simunit::Config&)> setUp;
    Bytes request;
    // A lower bound only: a busy machine may make the answer later, so no upper limit is tied to
    // it.
    int minimumMs;
};

void PrintTo (const DelayCase& testCase, std::ostream* out)
{
    *out << testCase.name;
}

class SimulatedUnitDelays : public SimulatedUnitTest,
                            public ::testing::WithParamInterface<DelayCase>
{};

TEST_P (SimulatedUnitDelays, TheAnswerComesNoSoonerThanConfigured)
{
    simunit::Config config;
    GetParam().setUp (config);
    ASSERT_TRUE (start (config));

    // The clock starts before the write, so the measured time covers the whole delay and needs no
    // allowance, unlike a clock started after it.
    const auto started = SteadyClock::now();
    ASSERT_GT (send (GetParam().request), 0);
    std::array<std::uint8_t, 64> buffer {};
    EXPECT_EQ (hid_read_timeout (device, buffer.data(), buffer.size(), 0), 0) << "answered at once";
    // The wait of 5000 ms is far above the 300 ms the cases ask for, so only an answer that fails
    // to come at all runs into it.
    EXPECT_FALSE (answerPayload (5000).empty());
    EXPECT_GE (SteadyClock::now() - started, milliseconds (GetParam().minimumMs));
}

INSTANTIATE_TEST_SUITE_P (Faults, SimulatedUnitDelays,
                          ::testing::Values (DelayCase { "EveryAnswer",
                                                         [] (simunit::Config& c) { c.answerDelayMs = 300; },
                                                         versionRequestReport, 300 },
                                             DelayCase { "VersionAnswerByCode",
                                                         [] (simunit::Config& c) { c.answerDelayMsByCode[0x01] = 300; },
                                                         versionRequestReport, 300 },
                                             DelayCase { "CodeOverridesEveryAnswer",
                                                         [] (simunit::Config& c) {
                                                             // The general delay of 50 ms alone would miss the
                                                             // minimum of 300 ms, so the case passes only if the
                                                             // delay for code 0x03 is applied.
                                                             c.answerDelayMs = 50;
                                                             c.answerDelayMsByCode[0x03] = 300;
                                                         },
                                                         endOfFileProgramReport, 300 },
                                             DelayCase { "EraseTimeAddsToTheDelay",
                                                         [] (simunit::Config& c) {
                                                             // Neither value reaches 300 ms by itself. The
                                                             // minimum is met only when both are added, 150 +
                                                             // 150.
                                                             c.answerDelayMs = 150;
                                                             c.eraseMs = 150;
                                                         },
                                                         eraseRequestReport, 300 }),
                          testsupport::CaseName());

TEST_F (SimulatedUnitTest, DelayForOneCodeLeavesOtherAnswersPrompt)
{
    simunit::Config config;
    // The delay is longer than the 2000 ms waited below, so if it also applied to the erase
    // request, the read would come back empty.
    config.answerDelayMsByCode[0x01] = 5000;
    ASSERT_TRUE (start (config));

    ASSERT_GT (send (eraseRequestReport), 0);
    EXPECT_EQ (answerPayload (2000), Bytes { 0x02 });
}

TEST_F (SimulatedUnitTest, ASilentCodeIsReceivedButNeverAnswered)
{
    simunit::Config config;
    // Silence concerns the answer only. The erase is still received and counted, which the
    // counters at the end show: one erase request, and one answer queued, which is the version's.
    config.silentCodes = { 0x02 };
    ASSERT_TRUE (start (config));

    ASSERT_GT (send (eraseRequestReport), 0);
    EXPECT_TRUE (receive (300).empty());
    // A version request after the silent one shows that the unit goes on working, and that no late
    // erase answer is waiting in front of the version's.
    ASSERT_GT (send (versionRequestReport), 0);
    EXPECT_EQ (answerPayload(), (Bytes { 0x01, 0x01, 0x05 }));

    const simunit::Snapshot seen = simunit::unit().snapshot();
    EXPECT_EQ (seen.target.eraseRequests, 1);
    EXPECT_EQ (seen.answersQueued, 1);
}

TEST_F (SimulatedUnitTest, OnlyTheFirstAnswerOfEachOpenHasABadCrc)
{
    simunit::Config config;
    config.badCrcOnFirstAnswer = true;
    ASSERT_TRUE (start (config));

    std::vector<bool> crcMatches;
    for (int i = 0; i < 3; ++i)
    {
        ASSERT_GT (send (versionRequestReport), 0);
        // The frame is taken with firstFrame, because answerPayload would hide one with a wrong
        // CRC behind an empty result. The payload has to be intact even in the damaged answer.
        const std::optional<SeenFrame> frame = firstFrame (receive());
        ASSERT_TRUE (frame.has_value());
        EXPECT_EQ (frame->payload, (Bytes { 0x01, 0x01, 0x05 }));
        crcMatches.push_back (frame->crcMatches);
    }
    EXPECT_EQ (crcMatches, (std::vector<bool> { false, true, true }));

    hid_close (device);
    // Opening again makes the next answer the first one once more, so its CRC is wrong again. The
    // new handle goes into the member, so TearDown closes that one and not the old one.
    device = hid_open (0x04D8, 0x003C, nullptr);
    ASSERT_NE (device, nullptr);
    ASSERT_GT (send (versionRequestReport), 0);
    const std::optional<SeenFrame> afterReopen = firstFrame (receive());
    ASSERT_TRUE (afterReopen.has_value());
    EXPECT_FALSE (afterReopen->crcMatches);
}

TEST_F (SimulatedUnitTest, ASplitAnswerFillsTheFirstReportToItsEndAndGoesOnInTheNext)
{
    simunit::Config config;
    config.splitAnswers = true;
    config.splitAfter = 2; // 01 10 | 01 10 01 05 ...: the escape is the last byte of the first report
    ASSERT_TRUE (start (config));
    ASSERT_GT (send (versionRequestReport), 0);

    const Bytes first = receive();
    const Bytes second = receive();
    ASSERT_EQ (first.size(), 64u);
    ASSERT_EQ (second.size(), 64u);

    // The first part is placed at the end of its report, so the padding is 62 zeros in front of
    // it. A reader that joins the two reports then sees the frame's bytes without a gap.
    EXPECT_TRUE (allZero (Bytes (first.begin(), first.end() - 2), 0));
    EXPECT_EQ (Bytes (first.end() - 2, first.end()), (Bytes { 0x01, 0x10 }));
    // These are the seven bytes left of the nine. They begin with the byte that the escape in the
    // previous report belongs to, so a decoder must carry its escape state from one report to the
    // next.
    EXPECT_EQ (Bytes (second.begin(), second.begin() + 7), (Bytes { 0x01, 0x10, 0x01, 0x05, 0xA4, 0x54, 0x04 }));
    EXPECT_TRUE (allZero (second, 7));
}

TEST_F (SimulatedUnitTest, ASplitAnswerDefaultsToHalfTheFrameInEachReport)
{
    simunit::Config config;
    config.splitAnswers = true;
    ASSERT_TRUE (start (config));
    ASSERT_GT (send (versionRequestReport), 0);

    const Bytes first = receive();
    const Bytes second = receive();
    // Half of nine is rounded down, so the first report ends with four bytes of the frame and the
    // second starts with the other five.
    Bytes joined (first.end() - 4, first.end());
    joined.insert (joined.end(), second.begin(), second.begin() + 5);
    EXPECT_EQ (joined, versionAnswerFrame);
    EXPECT_TRUE (allZero (Bytes (first.begin(), first.end() - 4), 0));
}

TEST_F (SimulatedUnitTest, ALongReportCarriesTheAnswerIn120Bytes)
{
    simunit::Config config;
    // Only the padding grows: the same nine bytes stand at the start, followed by 111 zeros.
    config.inputReportLength = simunit::longInputReportLength;
    ASSERT_TRUE (start (config));
    ASSERT_GT (send (versionRequestReport), 0);

    const Bytes report = receive();
    ASSERT_EQ (report.size(), 120u);
    EXPECT_EQ (Bytes (report.begin(), report.begin() + 9), versionAnswerFrame);
    EXPECT_TRUE (allZero (report, 9));
}

TEST_F (SimulatedUnitTest, TwoFramesShareOneReport)
{
    simunit::Config config;
    config.secondFrameInReport = true;
    ASSERT_TRUE (start (config));
    ASSERT_GT (send (versionRequestReport), 0);

    const Bytes report = receive();
    ASSERT_EQ (report.size(), 64u);
    const std::optional<SeenFrame> answer = firstFrame (report);
    ASSERT_TRUE (answer.has_value());
    EXPECT_EQ (answer->payload, (Bytes { 0x01, 0x01, 0x05 }));
    EXPECT_TRUE (answer->crcMatches);
    // The end is the offset just behind the frame's last byte. Passing it to firstFrame below
    // makes the search go on from there instead of finding the same frame again.
    EXPECT_EQ (answer->end, 9u);

    const std::optional<SeenFrame> second = firstFrame (report, answer->end);
    ASSERT_TRUE (second.has_value());
    EXPECT_EQ (second->payload, (Bytes { 0x04, 0x01, 0x02 }));
    EXPECT_TRUE (second->crcMatches);
    // The length comes from the reference encoder because escapes make a frame longer than its
    // payload and CRC. The second frame follows the first directly, with no padding between them.
    EXPECT_EQ (second->end, 9u + frameOf ({ 0x04, 0x01, 0x02 }).size());
    EXPECT_TRUE (allZero (report, second->end));
}

TEST_F (SimulatedUnitTest, AnUnknownCodeReplacesTheAnswersCodeInAValidFrame)
{
    simunit::Config config;
    // answerPayload refuses a wrong CRC, so a payload that starts with 7E also shows that the CRC
    // was computed after the code was replaced.
    config.answerCodeOverride = 0x7E;
    ASSERT_TRUE (start (config));

    ASSERT_GT (send (versionRequestReport), 0);
    EXPECT_EQ (answerPayload(), (Bytes { 0x7E, 0x01, 0x05 }));
    ASSERT_GT (send (eraseRequestReport), 0);
    EXPECT_EQ (answerPayload(), Bytes { 0x7E });
}

TEST_F (SimulatedUnitTest, UnpluggedAfterTheNthRequestEverythingFailsAndTheDeviceIsGone)
{
    simunit::Config config;
    config.unplugAfterRequests = 2;
    ASSERT_TRUE (start (config));

    ASSERT_EQ (send (versionRequestReport), static_cast<int> (versionRequestReport.size()));
    EXPECT_EQ (answerPayload(), (Bytes { 0x01, 0x01, 0x05 }));
    // The second write still reports its full length, because the request arrived; the unit goes
    // away with it. Its answer can no longer be read.
    ASSERT_EQ (send (versionRequestReport), static_cast<int> (versionRequestReport.size()));

    std::array<std::uint8_t, 64> buffer {};
    // The result has to be -1 and not 0: a host must be able to tell a lost device from one that
    // is slow to answer.
    EXPECT_EQ (hid_read_timeout (device, buffer.data(), buffer.size(), 100), -1);
    EXPECT_EQ (hid_read (device, buffer.data(), buffer.size()), -1);
    EXPECT_EQ (send (versionRequestReport), -1);
    EXPECT_EQ (std::wstring (hid_error (device)), L"Device disconnected");

    hid_device_info* listed = hid_enumerate (0, 0);
    EXPECT_EQ (listed, nullptr);
    hid_free_enumeration (listed);

    hid_close (device);
    // The old handle is closed first, and the failed open leaves null in the member, so TearDown
    // has nothing to close.
    device = hid_open (0x04D8, 0x003C, nullptr);
    EXPECT_EQ (device, nullptr);
    const simunit::Snapshot seen = simunit::unit().snapshot();
    EXPECT_TRUE (seen.unplugged);
    // The third write failed and isn't counted, so the two requests that arrived while the device
    // was there remain.
    EXPECT_EQ (seen.requests.size(), 2u);
}

TEST_F (SimulatedUnitTest, ABlockedWriteLosesTheRequestAndFails)
{
    simunit::Config config;
    config.blockedWriteMs = 200;
    ASSERT_TRUE (start (config));

    const auto started = SteadyClock::now();
    // The call holds its caller for the 200 ms and then fails. The request is lost and not merely
    // late, so the list of requests stays empty, and the failure is counted by itself.
    EXPECT_EQ (send (versionRequestReport), -1);
    EXPECT_GE (SteadyClock::now() - started, milliseconds (200));

    const simunit::Snapshot seen = simunit::unit().snapshot();
    EXPECT_TRUE (seen.requests.empty());
    EXPECT_EQ (seen.failedWrites, 1);
}

TEST_F (SimulatedUnitTest, BusTimingCompletesAWriteAtTheNextFrameAndItsAnswerAFrameLater)
{
    simunit::Config config;
    config.busTiming = true;
    ASSERT_TRUE (start (config));

    // Cuts a time down to its whole millisecond, the length of one bus frame in this test. Two
    // moments with the same number lie in the same frame: 7.2 ms and 7.9 ms both give 7.
    const auto frameOfTime = [] (SteadyClock::time_point t) {
        return std::chrono::floor<milliseconds> (t.time_since_epoch()).count();
    };
    for (int i = 0; i < 4; ++i)
    {
        const auto calledAt = SteadyClock::now();
        ASSERT_GT (send (versionRequestReport), 0);
        const auto returnedAt = SteadyClock::now();
        // The comparison is strict but sets no upper limit. A write called at 7.9 ms may return at
        // 8.0 ms, so the check looks at the frame number and not at the time that passed.
        EXPECT_GT (frameOfTime (returnedAt), frameOfTime (calledAt)) << "write " << i << " returned within its frame";
        // Reading the answer before the next write keeps one request in flight at a time, so
        // answer i belongs to request i in the comparison below.
        EXPECT_EQ (answerPayload(), (Bytes { 0x01, 0x01, 0x05 }));
    }

    const simunit::Snapshot seen = simunit::unit().snapshot();
    ASSERT_EQ (seen.requests.size(), 4u);
    ASSERT_EQ (seen.deliveredReports.size(), 4u);
    // The unit's own time stamps are compared here, because the moment at which the test gets its
    // answer also includes the delay of waking up its thread.
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_GT (frameOfTime (seen.deliveredReports[i].at), frameOfTime (seen.requests[i].at))
            << "answer " << i << " readable in the frame its request arrived";
}

TEST_F (SimulatedUnitTest, FrameTimingDeliversOnWholeMillisecondsOneReportPerFrame)
{
    simunit::Config config;
    config.frameTiming = true;
    ASSERT_TRUE (start (config));

    // All four requests are written before anything is read, so the answers pile up and the unit
    // has to spread them over several frames.
    for (int i = 0; i < 4; ++i)
        ASSERT_GT (send (versionRequestReport), 0);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (answerPayload(), (Bytes { 0x01, 0x01, 0x05 }));

    const simunit::Snapshot seen = simunit::unit().snapshot();
    ASSERT_EQ (seen.deliveredReports.size(), 4u);
    const auto frameOfTime = [] (SteadyClock::time_point t) {
        return std::chrono::floor<milliseconds> (t.time_since_epoch()).count();
    };
    // Rounds up to a whole millisecond: 7.2 ms becomes 8 ms, while exactly 8 ms stays as it is.
    // The check below therefore allows a delivery at the request's own time when that falls on a
    // boundary.
    const auto nextBoundary = [] (SteadyClock::time_point t) {
        return SteadyClock::time_point (std::chrono::ceil<milliseconds> (t.time_since_epoch()));
    };
    for (std::size_t i = 0; i < 4; ++i)
    {
        EXPECT_GE (seen.deliveredReports[i].at, nextBoundary (seen.requests[i].at)) << "report " << i;
        if (i > 0)
        {
            // The frame numbers must rise from one report to the next, so no two share a frame.
            // The first report has none before it, hence the test on i.
            EXPECT_GT (frameOfTime (seen.deliveredReports[i].at), frameOfTime (seen.deliveredReports[i - 1].at))
                << "two reports in one frame";
        }
    }
}

TEST_F (SimulatedUnitTest, WriteLongerThanTheOutputReportIsRefused)
{
    simunit::Config config;
    config.outputReportLength = 8;
    ASSERT_TRUE (start (config));

    // The payload alone has 8 bytes: the code and a record of 7. With the CRC, the frame marks and
    // the report number the report has at least 13, well over the limit of 8. It is refused whole,
    // not cut.
    const Bytes report = reportOf (programPayload ({ dataRecord (0x0000, { 0x01, 0x02 }) }));
    EXPECT_EQ (send (report), -1);
    EXPECT_TRUE (simunit::unit().snapshot().requests.empty());
}

// ---- Waiting from another thread ----

TEST_F (SimulatedUnitTest, WaitsSeeRequestsWrittenOnAnotherThread)
{
    ASSERT_TRUE (start());

    // The writes start after a short sleep, so the main thread is normally waiting already when
    // they come. The waits also hold if a request was received before they began.
    std::thread host ([this] {
        for (int i = 0; i < 3; ++i)
        {
            std::this_thread::sleep_for (milliseconds (20));
            send (versionRequestReport);
        }
        sendRequest (programPayload ({ endOfFileRecord }));
    });
    // EXPECT lets the test go on to the join. Leaving early would destroy a thread that is still
    // joinable, which ends the whole process.
    EXPECT_TRUE (simunit::unit().waitForRequests (3, 5000));
    EXPECT_TRUE (simunit::unit().waitForEndOfFile (5000));
    // The thread uses the fixture's device, so it must have finished before TearDown closes it.
    host.join();
}

TEST_F (SimulatedUnitTest, AWaitThatIsNotMetEndsAfterItsTimeout)
{
    ASSERT_TRUE (start());
    const auto started = SteadyClock::now();
    // No end-of-file record was sent, so the wait can end only by its timeout. It must report
    // false, and not before the 100 ms are over.
    EXPECT_FALSE (simunit::unit().waitForEndOfFile (100));
    EXPECT_GE (SteadyClock::now() - started, milliseconds (100));
}

TEST_F (SimulatedUnitTest, WaitForDeviceClosedSeesTheClose)
{
    ASSERT_TRUE (start());
    std::thread host ([this] {
        std::this_thread::sleep_for (milliseconds (20));
        // The thread also clears the member, so TearDown won't close the handle again. The join
        // below makes sure that this write is finished before TearDown reads it.
        hid_close (device);
        device = nullptr;
    });
    EXPECT_TRUE (simunit::unit().waitForDeviceClosed (5000));
    host.join();
}

// ---- What the unit leaves behind ----

// Parses Intel HEX text independently: lines ":" + hex, each ended by CR LF.
std::vector<Bytes> parseHexText (const std::string& text, bool& wellFormed)
{
    // Empty text gives no records and counts as well formed, so callers compare the records as
    // well as the flag.
    std::vector<Bytes> records;
    wellFormed = true;
    std::size_t position = 0;
    while (position < text.size())
    {
        const std::size_t end = text.find ("\r\n", position);
        // Without the line end or the colon, or with an odd number of digits, the line can't be
        // split into bytes. Parsing stops there and gives back the records read so far.
        if (end == std::string::npos || text[position] != ':' || (end - position - 1) % 2 != 0)
        {
            wellFormed = false;
            return records;
        }
        Bytes record;
        for (std::size_t i = position + 1; i < end; i += 2)
        {
            const std::string pair = text.substr (i, 2);
            // Only lower-case digits pass, which pins the letter case the unit writes. Upper-case
            // digits are still converted, so the records can match while the flag reports the
            // difference.
            if (pair.find_first_not_of ("0123456789abcdef") != std::string::npos)
                wellFormed = false;
            record.push_back (static_cast<std::uint8_t> (std::stoul (pair, nullptr, 16)));
        }
        records.push_back (record);
        // Goes past the CR and LF to the next line's colon, or to the end of the text.
        position = end + 2;
    }
    return records;
}

TEST_F (SimulatedUnitTest, TheHexFileHoldsTheCurrentRunsRecordsInReceivedOrder)
{
    ASSERT_TRUE (start());

    // A run before the erase, which must not appear in the file.
    ASSERT_GT (sendRequest (programPayload ({ dataRecord (0x1000, { 0x99 }) })), 0);
    ASSERT_FALSE (answerPayload().empty());
    ASSERT_GT (send (eraseRequestReport), 0);
    ASSERT_FALSE (answerPayload().empty());

    // The run is sent in two requests, but the file must show it as one sequence: how the records
    // were grouped into requests leaves no trace.
    const std::vector<Bytes> run { linearAddressRecord (0x0800), dataRecord (0x0000, { 0xAB, 0xCD, 0xEF, 0x10 }),
                                   dataRecord (0x0004, { 0x01, 0x04 }), endOfFileRecord };
    ASSERT_GT (sendRequest (programPayload ({ run[0], run[1] })), 0);
    ASSERT_FALSE (answerPayload().empty());
    ASSERT_GT (sendRequest (programPayload ({ run[2], run[3] })), 0);
    ASSERT_FALSE (answerPayload().empty());

    const std::string path = temporaryPath ("run.hex");
    ASSERT_TRUE (simunit::unit().writeHexFile (path));
    bool wellFormed = false;
    EXPECT_EQ (parseHexText (fileText (path), wellFormed), run);
    EXPECT_TRUE (wellFormed);
    // The first line has 17 characters: the colon, 14 digits for 7 bytes, and CR LF. It checks the
    // text itself, without the help of the parser above.
    EXPECT_EQ (fileText (path).substr (0, 17), ":020000040800f2\r\n");
    std::remove (path.c_str());
}

TEST_F (SimulatedUnitTest, ClosingTheDeviceWritesTheHexFileAndTheSummary)
{
    simunit::Config config;
    config.hexOutPath = temporaryPath ("closed.hex");
    config.reportPath = temporaryPath ("closed.txt");
    // Files left by an earlier run must go first, or the test could pass on old content without
    // the unit having written anything.
    std::remove (config.hexOutPath.c_str());
    std::remove (config.reportPath.c_str());
    ASSERT_TRUE (start (config));

    Bytes broken = dataRecord (0x0000, { 0x01 });
    // Turns over every bit of the checksum. The broken record must still appear in the file as it
    // was received, because the file holds the records and not the programmed flash.
    broken.back() ^= 0xFF;
    ASSERT_GT (send (eraseRequestReport), 0);
    ASSERT_GT (sendRequest (programPayload ({ broken, endOfFileRecord })), 0);
    // Neither answer has been read at this point. Closing must write both files all the same, and
    // they are read right after it without any wait.
    hid_close (device);
    device = nullptr;

    bool wellFormed = false;
    EXPECT_EQ (parseHexText (fileText (config.hexOutPath), wellFormed),
               (std::vector<Bytes> { broken, endOfFileRecord }));

    std::map<std::string, std::string> summary;
    std::istringstream lines (fileText (config.reportPath));
    for (std::string line; std::getline (lines, line);)
    {
        // A line is split at its first equals sign, so a value may contain others. A line without
        // one fails the test, since the summary should hold nothing else.
        const std::size_t equals = line.find ('=');
        ASSERT_NE (equals, std::string::npos) << line;
        summary[line.substr (0, equals)] = line.substr (equals + 1);
    }
    // The two requests are the erase and the program request. The run has two records because the
    // broken one is counted, and it appears again under the checksum errors.
    EXPECT_EQ (summary["requests"], "2");
    EXPECT_EQ (summary["records_in_run"], "2");
    EXPECT_EQ (summary["eof_received"], "1");
    EXPECT_EQ (summary["record_checksum_errors"], "1");
    EXPECT_EQ (summary["device_open"], "0");
    EXPECT_EQ (summary["opened_path"], "sim:0");

    std::remove (config.hexOutPath.c_str());
    std::remove (config.reportPath.c_str());
}

// ---- Files named after the device: "{device}" in SIMUNIT_HEX_OUT and SIMUNIT_REPORT ----

struct DeviceFileCase
{
    const char* name;
    std::string devicePath; // empty: the process only lists the units, as the parent of a batch does
    // Must be listed in sorted order, because it is compared directly with the result of filesIn.
    std::vector<std::string> files;
};

void PrintTo (const DeviceFileCase& row, std::ostream* os)
{
    *os << row.name;
}

// The names of the files in `folder`, sorted.
std::vector<std::string> filesIn (const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator (folder))
        names.push_back (entry.path().filename().string());
    // The directory iterator gives its entries in no fixed order, so they are sorted to make the
    // comparison repeatable.
    std::sort (names.begin(), names.end());
    return names;
}

class SimulatedUnitDeviceFiles : public ::testing::TestWithParam<DeviceFileCase>
{
protected:
    void SetUp() override
    {
        // Each case gets a folder of its own, so whatever is found in it was written by that case.
        folder = temporaryPath ("files_" + std::string (GetParam().name));
        std::filesystem::remove_all (folder);
        // create_directory gives false when the folder already exists, so this also confirms that
        // the removal above worked. A failure here keeps the test body from running.
        ASSERT_TRUE (std::filesystem::create_directory (folder));
    }

    void TearDown() override { std::filesystem::remove_all (folder); }

    std::string folder;
};

TEST_P (SimulatedUnitDeviceFiles, CloseAndExitWriteTheFilesInThePatternsFolder)
{
    const DeviceFileCase& row = GetParam();
    simunit::Config config;
    simunit::DeviceEntry entry;
    // With an empty devicePath a unit is still listed, so that there is something to enumerate; it
    // just isn't opened.
    entry.path = row.devicePath.empty() ? "sim:0" : row.devicePath;
    entry.serialNumber = L"SIM-0";
    config.devices = { entry };
    // The placeholder stands for the opened device's path in a form fit for a file name, so the
    // name isn't known until a device is opened.
    config.hexOutPath = folder + "/{device}.hex";
    config.reportPath = folder + "/{device}.txt";
    simunit::unit().configure (config);

    if (row.devicePath.empty())
        hid_free_enumeration (hid_enumerate (0x04D8, 0x003C));
    else
    {
        hid_device* opened = hid_open_path (row.devicePath.c_str());
        ASSERT_NE (opened, nullptr);
        hid_close (opened);
    }
    // For an opened device the files were due at the close, and leaving must not add others. For a
    // process that only listed the units there is no device to name a file after, so the folder
    // must stay empty.
    hid_exit();

    EXPECT_EQ (filesIn (folder), row.files);
}

INSTANTIATE_TEST_SUITE_P (
    DevicePaths, SimulatedUnitDeviceFiles,
    ::testing::Values (DeviceFileCase { "SimulatedPath", "sim:0", { "sim-0.hex", "sim-0.txt" } },
                       DeviceFileCase { "HidrawNode", "/dev/hidraw3", { "dev-hidraw3.hex", "dev-hidraw3.txt" } },
                       DeviceFileCase {
                           "WindowsInterface",
                           "\\\\?\\HID#VID_04D8&PID_003C#7&2a&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}",
                           { "HID#VID_04D8&PID_003C#7&2a&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}.hex",
                             "HID#VID_04D8&PID_003C#7&2a&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}.txt" } },
                       DeviceFileCase { "NeverOpened", "", {} }),
    testsupport::CaseName());

TEST_F (SimulatedUnitTest, WithoutThePlaceholderExitWritesTheReportThoughNoDeviceWasOpened)
{
    simunit::Config config;
    config.reportPath = temporaryPath ("listed_only.txt");
    std::remove (config.reportPath.c_str());
    // Configured directly and not through start, which would open a device and so miss the point
    // of the test.
    simunit::unit().configure (config);

    hid_free_enumeration (hid_enumerate (0x04D8, 0x003C));
    // The report's name is fixed here and needs no device, so leaving is enough to write it. With
    // the placeholder, the same steps write nothing.
    hid_exit();

    EXPECT_NE (fileText (config.reportPath).find ("hid_exit_calls=1\n"), std::string::npos)
        << fileText (config.reportPath);
    std::remove (config.reportPath.c_str());
}

// key=value lines of a summary or progress file.
std::map<std::string, std::string> keyValues (const std::string& text)
{
    std::map<std::string, std::string> values;
    std::istringstream lines (text);
    for (std::string line; std::getline (lines, line);)
    {
        const std::size_t equals = line.find ('=');
        // Lines without an equals sign are passed over, and a key that comes twice keeps its last
        // value.
        if (equals != std::string::npos)
            values[line.substr (0, equals)] = line.substr (equals + 1);
    }
    return values;
}

TEST_F (SimulatedUnitTest, TheProgressFileFollowsEveryRequestWhileTheDeviceIsOpen)
{
    simunit::Config config;
    config.progressPath = temporaryPath ("progress.txt");
    std::remove (config.progressPath.c_str());
    ASSERT_TRUE (start (config));
    EXPECT_EQ (fileText (config.progressPath), "") << "written before any request";

    using Values = std::map<std::string, std::string>;
    // The file is read straight after the write, without waiting for the answer. It must therefore
    // be up to date by the time hid_write returns.
    ASSERT_GT (send (versionRequestReport), 0);
    EXPECT_EQ (
        keyValues (fileText (config.progressPath)),
        (Values { { "requests", "1" }, { "records", "0" }, { "records_in_run", "0" }, { "eof_received", "0" } }));

    // A record before the erase counts among all records but not in the run the erase starts.
    ASSERT_GT (sendRequest (programPayload ({ dataRecord (0x0000, { 0x11 }) })), 0);
    ASSERT_GT (send (eraseRequestReport), 0);
    // By now there were four requests: version, program, erase and program. Of the three records,
    // one came before the erase and two after it, which gives records=3 but records_in_run=2.
    ASSERT_GT (sendRequest (programPayload ({ linearAddressRecord (0x0001), dataRecord (0x0010, { 0x22, 0x33 }) })), 0);
    EXPECT_EQ (
        keyValues (fileText (config.progressPath)),
        (Values { { "requests", "4" }, { "records", "3" }, { "records_in_run", "2" }, { "eof_received", "0" } }));

    // One more request with one more record raises all three counts by one and sets eof_received.
    ASSERT_GT (send (endOfFileProgramReport), 0);
    EXPECT_EQ (
        keyValues (fileText (config.progressPath)),
        (Values { { "requests", "5" }, { "records", "4" }, { "records_in_run", "3" }, { "eof_received", "1" } }));

    // Replaced by renaming, so nothing is left beside it.
    EXPECT_FALSE (std::ifstream (config.progressPath + ".tmp").good());
    std::remove (config.progressPath.c_str());
}

// ---- The rest of hidapi's interface ----

TEST_F (SimulatedUnitTest, EnumerationFiltersByIdsAndZeroMatchesAny)
{
    simunit::Config config;
    config.devices = simunit::devicesFor (simunit::DeviceSet::otherProductFirst);
    ASSERT_TRUE (start (config));

    // Copies each path into a string of its own before the list is freed, because the entries'
    // text goes with the list.
    const auto paths = [] (unsigned short vendorId, unsigned short productId) {
        std::vector<std::string> found;
        hid_device_info* list = hid_enumerate (vendorId, productId);
        for (const hid_device_info* info = list; info != nullptr; info = info->next)
            found.emplace_back (info->path);
        hid_free_enumeration (list);
        return found;
    };
    // The order is that of the configured devices. Both share the vendor id, so only the product
    // id separates them, and a filter that matches nothing gives an empty list.
    EXPECT_EQ (paths (0, 0), (std::vector<std::string> { "sim:other", "sim:0" }));
    EXPECT_EQ (paths (0x04D8, 0), (std::vector<std::string> { "sim:other", "sim:0" }));
    EXPECT_EQ (paths (0x04D8, 0x003C), (std::vector<std::string> { "sim:0" }));
    EXPECT_EQ (paths (0x1234, 0), std::vector<std::string> {});
}

TEST_F (SimulatedUnitTest, OpenBySerialOrPathPicksThatDevice)
{
    simunit::Config config;
    config.devices = simunit::devicesFor (simunit::DeviceSet::two);
    // This already opens sim:0, which is why that path comes first in openedPaths at the end.
    ASSERT_TRUE (start (config));

    hid_device* bySerial = hid_open (0x04D8, 0x003C, L"SIM-1");
    ASSERT_NE (bySerial, nullptr);
    hid_device* byPath = hid_open_path ("sim:1");
    ASSERT_NE (byPath, nullptr);
    EXPECT_EQ (hid_open_path ("sim:9"), nullptr);
    EXPECT_EQ (hid_open (0x04D8, 0x003C, L"SIM-9"), nullptr);

    std::array<wchar_t, 32> serial {};
    // The size is given in characters, not bytes, as hidapi expects for wide strings.
    EXPECT_EQ (hid_get_serial_number_string (bySerial, serial.data(), serial.size()), 0);
    EXPECT_EQ (std::wstring (serial.data()), L"SIM-1");

    hid_close (bySerial);
    hid_close (byPath);
    // The two failed opens leave no entry, while sim:1 appears twice: it was open through two
    // handles at the same time, and each open is recorded.
    EXPECT_EQ (simunit::unit().snapshot().openedPaths, (std::vector<std::string> { "sim:0", "sim:1", "sim:1" }));
}

// ---- Several devices open at once, each a unit of its own ----

// The payload of the next answer on `handle`, empty when none came within `timeoutMs`.
Bytes answerOn (hid_device* handle, int timeoutMs)
{
    // Does for a given handle what the fixture's receive and answerPayload do for its one device,
    // with the same rule: a timeout, a failure, a missing frame and a wrong CRC all give an empty
    // result.
    std::array<std::uint8_t, 512> buffer {};
    const int count = hid_read_timeout (handle, buffer.data(), buffer.size(), timeoutMs);
    const std::optional<SeenFrame> frame =
        firstFrame (count > 0 ? Bytes (buffer.begin(), buffer.begin() + count) : Bytes {});
    return frame && frame->crcMatches ? frame->payload : Bytes {};
}

int write (hid_device* handle, const Bytes& report)
{
    return hid_write (handle, report.data(), report.size());
}

TEST_F (SimulatedUnitTest, TwoOpenDevicesAnswerOnTheirOwnHandlesAndKeepTheirOwnImages)
{
    const std::string folder = temporaryPath ("two_units");
    std::filesystem::remove_all (folder);
    ASSERT_TRUE (std::filesystem::create_directory (folder));
    simunit::Config config;
    config.devices = simunit::devicesFor (simunit::DeviceSet::two);
    config.hexOutPath = folder + "/{device}.hex";
    config.reportPath = folder + "/{device}.txt";
    // The fixture's own device stays null here. The test opens and closes its two handles itself.
    simunit::unit().configure (config);
    hid_device* first = hid_open_path ("sim:0");
    hid_device* second = hid_open_path ("sim:1");
    ASSERT_NE (first, nullptr);
    ASSERT_NE (second, nullptr);

    // Interleaved: each erase and each record reaches only the unit it was written to.
    const Bytes firstRecord = dataRecord (0x0000, { 0x11, 0x22 });
    const Bytes secondRecord = dataRecord (0x0100, { 0x33 });
    ASSERT_GT (write (first, eraseRequestReport), 0);
    ASSERT_GT (write (second, eraseRequestReport), 0);
    // The answers are read in the opposite order to the writes. If the units shared one queue, the
    // first read could still look right, since both answers are 02; the different images and the
    // last read below help to catch a mix-up.
    EXPECT_EQ (answerOn (second, 2000), Bytes { 0x02 });
    EXPECT_EQ (answerOn (first, 2000), Bytes { 0x02 });
    ASSERT_GT (write (first, reportOf (programPayload ({ firstRecord, endOfFileRecord }))), 0);
    ASSERT_GT (write (second, reportOf (programPayload ({ secondRecord }))), 0);
    EXPECT_EQ (answerOn (first, 2000), Bytes { 0x03 });
    EXPECT_EQ (answerOn (second, 2000), Bytes { 0x03 });
    EXPECT_EQ (answerOn (first, 100), Bytes {}) << "an answer came twice, or the other unit's came here";
    hid_close (first);
    hid_close (second);

    const simunit::Snapshot seen = simunit::unit().snapshot();
    ASSERT_EQ (seen.devices.count ("sim:0"), 1u);
    ASSERT_EQ (seen.devices.count ("sim:1"), 1u);
    // These are references into the snapshot taken above, so it has to live as long as they are
    // used. It is taken after both closes and still holds what each unit received.
    const simunit::DeviceSeen& zero = seen.devices.at ("sim:0");
    const simunit::DeviceSeen& one = seen.devices.at ("sim:1");
    EXPECT_TRUE (zero.target.endOfFileReceived);
    EXPECT_FALSE (one.target.endOfFileReceived);
    EXPECT_EQ (zero.target.flash, (std::map<std::uint32_t, std::uint8_t> { { 0x0000, 0x11 }, { 0x0001, 0x22 } }));
    EXPECT_EQ (one.target.flash, (std::map<std::uint32_t, std::uint8_t> { { 0x0100, 0x33 } }));
    EXPECT_EQ (zero.requests, 2u);
    EXPECT_EQ (one.requests, 2u);
    EXPECT_EQ (seen.requests.size(), 4u) << "the system's account holds both";

    bool wellFormed = false;
    EXPECT_EQ (parseHexText (fileText (folder + "/sim-0.hex"), wellFormed),
               (std::vector<Bytes> { firstRecord, endOfFileRecord }));
    // The second unit got no end-of-file record. Its file is written on close even so, and holds
    // just the one data record, with no ending added.
    EXPECT_EQ (parseHexText (fileText (folder + "/sim-1.hex"), wellFormed), (std::vector<Bytes> { secondRecord }));
    const std::string summary = fileText (folder + "/sim-1.txt");
    // Each line is looked up together with its line feed, so that requests=2 can't be satisfied by
    // a number that merely starts with 2.
    for (const char* line :
         { "requests=2\n", "eof_received=0\n", "opens=1\n", "device_open=0\n", "opened_path=sim:1\n" })
        EXPECT_NE (summary.find (line), std::string::npos) << line << " not in\n" << summary;
    std::filesystem::remove_all (folder);
}

struct OneDeviceFaultCase
{
    const char* name;
    std::function<void (simunit::Config&)> fault; // for sim:1 only
    int writeResult;                              // of sim:1's write: the report's length, or -1
    int minimumWriteMs;                           // how long sim:1's write took at least
};

void PrintTo (const OneDeviceFaultCase& row, std::ostream* out)
{
    *out << row.name;
}

class SimulatedUnitOneDeviceFault : public ::testing::TestWithParam<OneDeviceFaultCase>
{};

TEST_P (SimulatedUnitOneDeviceFault, LeavesTheOtherDeviceAnsweringAtOnce)
{
    simunit::Config config;
    config.devices = simunit::devicesFor (simunit::DeviceSet::two);
    GetParam().fault (config);
    simunit::unit().configure (config);
    hid_device* healthy = hid_open_path ("sim:0");
    hid_device* faulty = hid_open_path ("sim:1");
    ASSERT_NE (healthy, nullptr);
    ASSERT_NE (faulty, nullptr);

    // The faulty unit's write runs beside the healthy one's whole round trip.
    const auto started = SteadyClock::now();
    std::thread faultyWrite ([&] {
        EXPECT_EQ (write (faulty, versionRequestReport), GetParam().writeResult);
        EXPECT_GE (SteadyClock::now() - started, milliseconds (GetParam().minimumWriteMs));
    });
    ASSERT_EQ (write (healthy, versionRequestReport), static_cast<int> (versionRequestReport.size()));
    EXPECT_EQ (answerOn (healthy, 2000), Bytes ({ 0x01, 0x01, 0x05 }));
    // The limit of 150 ms lies well below the 500 ms for which the other write blocks, so a lock
    // shared by both units would show up here.
    EXPECT_LT (SteadyClock::now() - started, milliseconds (150)) << "the healthy unit waited for the other";
    faultyWrite.join();
    // For a silent unit the write succeeded but no answer may come; for a blocked one the request
    // never arrived. Both leave the read empty.
    EXPECT_EQ (answerOn (faulty, 300), Bytes {}) << "the faulty unit answered";
    hid_close (healthy);
    hid_close (faulty);
}

INSTANTIATE_TEST_SUITE_P (Faults, SimulatedUnitOneDeviceFault,
                          ::testing::Values (OneDeviceFaultCase { "Silent",
                                                                  [] (simunit::Config& c) {
                                                                      // Code 0x01 is the version request that both units
                                                                      // receive. Only the device path limits the fault to
                                                                      // sim:1, so the healthy unit also shows that the
                                                                      // path is respected.
                                                                      c.silentCodes = { 0x01 };
                                                                      c.silentDevicePath = "sim:1";
                                                                  },
                                                                  static_cast<int> (versionRequestReport.size()), 0 },
                                             OneDeviceFaultCase { "BlockedWrite",
                                                                  [] (simunit::Config& c) {
                                                                      // The write has to fail after the full 500 ms, which
                                                                      // is why the row expects -1 and the same 500 as its
                                                                      // minimum.
                                                                      c.blockedWriteMs = 500;
                                                                      c.blockedWriteDevicePath = "sim:1";
                                                                  },
                                                                  -1, 500 }),
                          testsupport::CaseName());

TEST_F (SimulatedUnitTest, FunctionsTheUnitDoesNotOfferFailWithAMessage)
{
    ASSERT_TRUE (start());
    std::array<unsigned char, 8> buffer {};
    std::array<wchar_t, 8> text {};

    const std::vector<std::function<int()>> calls {
        [&] { return hid_send_feature_report (device, buffer.data(), buffer.size()); },
        [&] { return hid_get_feature_report (device, buffer.data(), buffer.size()); },
        [&] { return hid_get_input_report (device, buffer.data(), buffer.size()); },
        [&] { return hid_get_indexed_string (device, 1, text.data(), text.size()); }
    };
    for (const auto& call : calls)
    {
        // Failing with -1 is only half of it: the host must also find a message other than the one
        // for no error, and it is read right after each call so that it belongs to that call.
        EXPECT_EQ (call(), -1);
        EXPECT_NE (std::wstring (hid_error (device)), L"Success");
    }
}

TEST_F (SimulatedUnitTest, AHandleFromBeforeAReconfigurationIsDead)
{
    ASSERT_TRUE (start());
    hid_device* old = device;
    // The test keeps the old handle on purpose. Configuring starts a new account, in which this
    // handle was never opened.
    simunit::unit().configure (simunit::Config {});

    std::array<unsigned char, 64> buffer {};
    EXPECT_EQ (hid_write (old, versionRequestReport.data(), versionRequestReport.size()), -1);
    // With nothing to read, a live handle would give 0 for a timeout of 0. The -1 shows that the
    // handle itself is refused.
    EXPECT_EQ (hid_read_timeout (old, buffer.data(), buffer.size(), 0), -1);
    hid_close (old);
    device = nullptr;
    // Closing the dead handle must not count in the new account, or a test could take a late close
    // for one of its own device.
    EXPECT_EQ (simunit::unit().snapshot().closes, 0);
}

// ---- Configuration from the environment ----

struct EnvironmentCase
{
    const char* name;
    std::map<std::string, std::string> variables;
    // Gives whether the configuration read from the variables is the expected one. Each case
    // checks the fields it is about; isDefault compares a whole set of them.
    std::function<bool (const simunit::Config&)> holds;
};

void PrintTo (const EnvironmentCase& testCase, std::ostream* out)
{
    *out << testCase.name;
}

class SimulatedUnitEnvironment : public ::testing::TestWithParam<EnvironmentCase>
{};

TEST_P (SimulatedUnitEnvironment, ReadsTheVariables)
{
    const auto& variables = GetParam().variables;
    // The lookup stands in for getenv and keeps its convention: null for a variable that isn't
    // set, which differs from one set to empty text. The process's real environment is neither
    // read nor changed. The returned pointers lead into the case's own map, which outlives the
    // call.
    const simunit::Config config = simunit::configFromEnvironment ([&] (const char* name) -> const char* {
        const auto found = variables.find (name);
        return found == variables.end() ? nullptr : found->second.c_str();
    });
    EXPECT_TRUE (GetParam().holds (config));
}

using Vars = std::map<std::string, std::string>;

bool isDefault (const simunit::Config& c)
{
    // The same list of defaults serves the case with nothing set and the one with malformed
    // values. A field that gets a variable of its own belongs in this list, or a malformed value
    // could change it unnoticed.
    return c.devices.size() == 1 && c.devices[0].path == "sim:0" && c.versionMajor == 1 && c.versionMinor == 5
           && c.eraseMs == 0 && c.answerDelayMs == 0 && c.answerDelayMsByCode.empty() && c.silentCodes.empty()
           && ! c.badCrcOnFirstAnswer && ! c.splitAnswers && c.inputReportLength == 64 && ! c.secondFrameInReport
           && ! c.answerCodeOverride && c.blockedWriteMs == 0 && c.blockedWriteDevicePath.empty()
           && c.silentDevicePath.empty() && c.unplugAfterRequests == 0 && ! c.frameTiming && c.hexOutPath.empty()
           && c.reportPath.empty() && c.progressPath.empty();
}

INSTANTIATE_TEST_SUITE_P (
    Variables, SimulatedUnitEnvironment,
    ::testing::Values (
        EnvironmentCase { "NothingSet", Vars {}, isDefault },
        EnvironmentCase { "NoDevice", Vars { { "SIMUNIT_DEVICES", "none" } },
                          [] (auto& c) { return c.devices.empty(); } },
        EnvironmentCase { "TwoDevices", Vars { { "SIMUNIT_DEVICES", "two" } },
                          [] (auto& c) { return c.devices.size() == 2 && c.devices[0].path == "sim:0"; } },
        EnvironmentCase { "OtherProductId", Vars { { "SIMUNIT_DEVICES", "otherpid" } },
                          [] (auto& c) { return c.devices.size() == 1 && c.devices[0].productId != 0x003C; } },
        EnvironmentCase { "Version", Vars { { "SIMUNIT_VERSION", "2.17" } },
                          [] (auto& c) { return c.versionMajor == 2 && c.versionMinor == 17; } },
        EnvironmentCase {
            "Timings",
            Vars { { "SIMUNIT_ERASE_MS", "1500" }, { "SIMUNIT_DELAY_MS", "20" }, { "SIMUNIT_BLOCK_WRITE_MS", "6000" } },
            [] (auto& c) { return c.eraseMs == 1500 && c.answerDelayMs == 20 && c.blockedWriteMs == 6000; } },
        EnvironmentCase { "DelayByCode", Vars { { "SIMUNIT_DELAY_BY_CODE", "1:500,0x03:20" } },
                          [] (auto& c) {
                              // Codes may be written in decimal or with 0x, so 1 and 0x03 give the
                              // keys 1 and 3. The number behind the colon is the delay in
                              // milliseconds.
                              return c.answerDelayMsByCode == std::map<std::uint8_t, int> { { 1, 500 }, { 3, 20 } };
                          } },
        EnvironmentCase { "Silent", Vars { { "SIMUNIT_SILENT", "2,3" } },
                          [] (auto& c) {
                              return c.silentCodes == std::set<std::uint8_t> { 2, 3 };
                          } },
        EnvironmentCase { "FaultsOfOneDevice",
                          Vars { { "SIMUNIT_SILENT", "3" },
                                 { "SIMUNIT_SILENT_DEVICE", "sim:1" },
                                 { "SIMUNIT_BLOCK_WRITE_MS", "6000" },
                                 { "SIMUNIT_BLOCK_WRITE_DEVICE", "sim:2" } },
                          [] (auto& c) {
                              // The two faults have separate device paths, so one unit can be
                              // silent while another blocks its writes.
                              return c.silentDevicePath == "sim:1" && c.blockedWriteMs == 6000
                                     && c.blockedWriteDevicePath == "sim:2";
                          } },
        EnvironmentCase { "Flags",
                          Vars { { "SIMUNIT_BAD_CRC_FIRST", "1" },
                                 { "SIMUNIT_SPLIT", "yes" },
                                 { "SIMUNIT_TWO_FRAMES", "true" },
                                 { "SIMUNIT_FRAME_TIMING", "on" } },
                          [] (auto& c) {
                              // Four spellings of a set flag are covered, one for each variable:
                              // 1, yes, true and on. The malformed case below has the
                              // counterparts, such as maybe and 1.0, which leave a flag off.
                              return c.badCrcOnFirstAnswer && c.splitAnswers && c.secondFrameInReport && c.frameTiming;
                          } },
        EnvironmentCase { "LongReport", Vars { { "SIMUNIT_LONG_REPORT", "1" } },
                          [] (auto& c) { return c.inputReportLength == 120; } },
        EnvironmentCase { "UnknownCodeOn", Vars { { "SIMUNIT_UNKNOWN_CODE", "1" } },
                          [] (auto& c) { return c.answerCodeOverride == std::optional<std::uint8_t> (0x7E); } },
        EnvironmentCase { "UnknownCodeChosen", Vars { { "SIMUNIT_UNKNOWN_CODE", "0x41" } },
                          [] (auto& c) { return c.answerCodeOverride == std::optional<std::uint8_t> (0x41); } },
        EnvironmentCase { "UnplugAfter", Vars { { "SIMUNIT_UNPLUG_AFTER", "12" } },
                          [] (auto& c) { return c.unplugAfterRequests == 12; } },
        EnvironmentCase { "Files",
                          Vars { { "SIMUNIT_HEX_OUT", "/tmp/a.hex" },
                                 { "SIMUNIT_REPORT", "/tmp/a.txt" },
                                 { "SIMUNIT_PROGRESS", "/tmp/p.txt" } },
                          [] (auto& c) {
                              return c.hexOutPath == "/tmp/a.hex" && c.reportPath == "/tmp/a.txt"
                                     && c.progressPath == "/tmp/p.txt";
                          } },
        EnvironmentCase { "MalformedValuesKeepTheDefaults",
                          Vars { { "SIMUNIT_DEVICES", "three" },
                                 { "SIMUNIT_VERSION", "300.1" },
                                 { "SIMUNIT_ERASE_MS", "-5" },
                                 { "SIMUNIT_DELAY_MS", "12ms" },
                                 { "SIMUNIT_DELAY_BY_CODE", "1:500,x" },
                                 { "SIMUNIT_SILENT", "2,,3" },
                                 { "SIMUNIT_BAD_CRC_FIRST", "maybe" },
                                 { "SIMUNIT_SPLIT", "" },
                                 { "SIMUNIT_LONG_REPORT", "2" },
                                 { "SIMUNIT_UNKNOWN_CODE", "banana" },
                                 { "SIMUNIT_BLOCK_WRITE_MS", "0x" },
                                 { "SIMUNIT_UNPLUG_AFTER", "99999999999999999999" },
                                 { "SIMUNIT_FRAME_TIMING", "1.0" },
                                 { "SIMUNIT_HEX_OUT", "" },
                                 { "SIMUNIT_PROGRESS", "" } },
                          isDefault }),
    testsupport::CaseName());

} // namespace
