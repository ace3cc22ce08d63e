// The unit on an emulated USB bus, driven over a socket pair by a test host that plays QEMU's part of
// the usbredir link: what it announces, what its control endpoint answers, how the simulated unit's
// requests and answers cross the interrupt endpoints, and its faults (unplug and replug, a stalled
// or never-taking OUT endpoint). The report descriptor is judged by the tool's own reader.
#include "tools/usbredir/RedirUnit.h"

#include "hid/ReportDescriptor.h"
#include "support/Bytes.h"
#include "support/ReferenceFraming.h"

#include <usbredirparser.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <fcntl.h>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace
{

using testsupport::Bytes;
using testsupport::hexOf;

// One completed transfer as the host saw it, used for control answers and for OUT completions; the
// latter carry no data.
struct Reply
{
    // 0xFF is a placeholder that differs from the success, stall and cancelled codes the tests
    // compare with. A Reply made by a map lookup for an id that was never answered therefore fails
    // those comparisons.
    std::uint8_t status = 0xFF;
    Bytes data;
};

// QEMU's side of the link, as far as these tests need it: announces itself, records what the unit
// announces and answers, and sends control and interrupt transfers.
class TestHost final
{
public:
    // Takes over the socket and closes it in the destructor. The callbacks are lambdas without
    // captures because the parser holds plain C function pointers, so each one finds its TestHost
    // through priv.
    explicit TestHost (int socket)
        : fd (socket),
          parser (usbredirparser_create())
    {
        // The parser keeps this address for its whole life, so the host must not move; Link holds
        // it behind a unique_ptr.
        parser->priv = this;
        parser->read_func = [] (void* priv, std::uint8_t* data, int count) {
            // The parser expects 0 for "nothing to read now" and a negative value for a failed
            // link. A read of 0 bytes means the peer has closed, so it becomes -1, while EAGAIN on
            // the non-blocking socket becomes 0.
            const ssize_t got = ::read (host (priv).fd, data, static_cast<std::size_t> (count));
            return got > 0 ? static_cast<int> (got) : got == 0 ? -1 : (errno == EAGAIN ? 0 : -1);
        };
        parser->write_func = [] (void* priv, std::uint8_t* data, int count) {
            // MSG_NOSIGNAL turns a write to a closed peer into an error return; without it SIGPIPE
            // would end the whole test program.
            return static_cast<int> (::send (host (priv).fd, data, static_cast<std::size_t> (count), MSG_NOSIGNAL));
        };
        parser->log_func = [] (void*, int, const char*) {};
        parser->hello_func = [] (void*, usb_redir_hello_header*) {};
        parser->device_connect_func = [] (void* priv, usb_redir_device_connect_header* header) {
            // Appended rather than overwritten, so that a replug shows as a second entry.
            host (priv).connects.push_back (*header);
        };
        parser->device_disconnect_func = [] (void* priv) { ++host (priv).disconnects; };
        parser->interface_info_func = [] (void* priv, usb_redir_interface_info_header* header) {
            host (priv).interfaces = *header;
        };
        parser->ep_info_func = [] (void* priv, usb_redir_ep_info_header* header) { host (priv).endpoints = *header; };
        parser->configuration_status_func = [] (void*, std::uint64_t, usb_redir_configuration_status_header*) {};
        parser->alt_setting_status_func = [] (void*, std::uint64_t, usb_redir_alt_setting_status_header*) {};
        parser->iso_stream_status_func = [] (void*, std::uint64_t, usb_redir_iso_stream_status_header*) {};
        parser->interrupt_receiving_status_func = [] (void* priv, std::uint64_t,
                                                      usb_redir_interrupt_receiving_status_header* header) {
            host (priv).receivingStatus = header->status;
        };
        parser->bulk_streams_status_func = [] (void*, std::uint64_t, usb_redir_bulk_streams_status_header*) {};
        parser->bulk_receiving_status_func = [] (void*, std::uint64_t, usb_redir_bulk_receiving_status_header*) {};
        parser->filter_reject_func = [] (void*) {};
        // The parser hands the rules over to this callback, which has to release them with free.
        parser->filter_filter_func = [] (void*, usbredirfilter_rule* rules, int) { free (rules); };
        parser->control_packet_func = [] (void* priv, std::uint64_t id, usb_redir_control_packet_header* header,
                                          std::uint8_t* data, int length) {
            // Copies the payload first, since the buffer is released on the next line. The id is
            // the one control() returned, which is how controlReply finds its answer.
            host (priv).controls[id] = Reply { header->status, Bytes (data, data + length) };
            usbredirparser_free_packet_data (host (priv).parser, data);
        };
        parser->interrupt_packet_func = [] (void* priv, std::uint64_t id, usb_redir_interrupt_packet_header* header,
                                            std::uint8_t* data, int length) {
            // Bit 7 of the endpoint address gives the direction. A packet from 0x81 is a report
            // sent by the unit and is kept in order of arrival; one for 0x01 is the completion of
            // an earlier OUT transfer and is filed under that transfer's id.
            if ((header->endpoint & 0x80) != 0)
                host (priv).inReports.emplace_back (data, data + length);
            else
                host (priv).outReplies[id] = Reply { header->status, {} };
            usbredirparser_free_packet_data (host (priv).parser, data);
        };
        // Packet data belongs to the callback even for transfer types these tests do not use, so
        // it is released here and in the two callbacks that follow.
        parser->bulk_packet_func = [] (void* priv, std::uint64_t, usb_redir_bulk_packet_header*, std::uint8_t* data,
                                       int) { usbredirparser_free_packet_data (host (priv).parser, data); };
        parser->iso_packet_func = [] (void* priv, std::uint64_t, usb_redir_iso_packet_header*, std::uint8_t* data,
                                      int) { usbredirparser_free_packet_data (host (priv).parser, data); };
        parser->buffered_bulk_packet_func = [] (void* priv, std::uint64_t, usb_redir_buffered_bulk_packet_header*,
                                                std::uint8_t* data,
                                                int) { usbredirparser_free_packet_data (host (priv).parser, data); };
        // A capability takes effect on the link when both sides announce it. The packet size one
        // is needed for the max_packet_size values that the announcement test reads.
        std::uint32_t caps[USB_REDIR_CAPS_SIZE] = {};
        for (const int cap :
             { usb_redir_cap_connect_device_version, usb_redir_cap_device_disconnect_ack,
               usb_redir_cap_ep_info_max_packet_size, usb_redir_cap_64bits_ids, usb_redir_cap_32bits_bulk_length })
            usbredirparser_caps_set_cap (caps, cap);
        // Called after the callbacks are in place. It queues the hello, which leaves with a later
        // service(). With flags 0 the parser takes the guest side of the link, the side that
        // receives the device.
        usbredirparser_init (parser, "test-host", caps, USB_REDIR_CAPS_SIZE, 0);
    }

    // The descriptor is -1 after hangUp(), so it is not closed a second time, when its number
    // might already belong to something else.
    ~TestHost()
    {
        usbredirparser_destroy (parser);
        if (fd >= 0)
            ::close (fd);
    }

    void hangUp()
    {
        ::close (fd);
        fd = -1;
    }

    // One turn of the host: read what has arrived, then send what is queued. The send functions
    // below merely queue packets, so nothing reaches the unit until this runs.
    void service()
    {
        // Waits at most 1 ms, which keeps the loop in Link::until from spinning yet lets the unit
        // have its turn soon. After hangUp() the descriptor is negative, which poll ignores, so no
        // read is tried.
        pollfd p { fd, POLLIN, 0 };
        if (poll (&p, 1, 1) > 0)
            usbredirparser_do_read (parser);
        while (usbredirparser_has_data_to_write (parser) && usbredirparser_do_write (parser) > 0)
        {}
    }

    // Queues a control transfer without a data stage from the host and returns its id for
    // controlReply. Requests towards the device should therefore be given length 0, as the set
    // idle and set report cases do.
    std::uint64_t control (std::uint8_t requestType, std::uint8_t request, std::uint16_t value, std::uint16_t index,
                           std::uint16_t length)
    {
        usb_redir_control_packet_header header {};
        // The direction bit of the request type is repeated in the endpoint: 0x81 and 0xA1 give
        // 0x80, 0x21 gives 0x00.
        header.endpoint = (requestType & 0x80) != 0 ? 0x80 : 0x00;
        header.requesttype = requestType;
        header.request = request;
        header.value = value;
        header.index = index;
        header.length = length;
        usbredirparser_send_control_packet (parser, nextId, &header, nullptr, 0);
        // Returns the id just sent, then moves on. Control, OUT and start-receiving packets share
        // the counter, so no two of them have the same id.
        return nextId++;
    }

    // The high byte of value is the descriptor type and the low byte its index. For strings, index
    // carries the language.
    std::uint64_t getDescriptor (std::uint16_t value, std::uint16_t index = 0, std::uint16_t length = 255)
    {
        // A report descriptor (type 0x22) belongs to the interface, so 0x2200 is asked for with
        // request type 0x81; device, configuration and string descriptors use 0x80.
        return control ((value >> 8) == 0x22 ? 0x81 : 0x80, 0x06, value, index, length);
    }

    // A report as the kernel sends it: report number 0 taken off.
    std::uint64_t out (Bytes report)
    {
        // The report is passed by value, so the caller's constant keeps its first byte. It must
        // not be empty, as there would be no byte to erase.
        report.erase (report.begin());
        usb_redir_interrupt_packet_header header {};
        header.endpoint = 0x01;
        header.length = static_cast<std::uint16_t> (report.size());
        usbredirparser_send_interrupt_packet (parser, nextId, &header, report.data(), static_cast<int> (report.size()));
        return nextId++;
    }

    // Starts polling of endpoint 0x81. The unit's answer to this request lands in receivingStatus,
    // its reports in inReports.
    void startReceiving()
    {
        usb_redir_start_interrupt_receiving_header header { 0x81 };
        usbredirparser_send_start_interrupt_receiving (parser, nextId++, &header);
    }

    // Takes an id returned by out(). The transfer still ends with a completion, which outReply can
    // wait for.
    void cancel (std::uint64_t id) { usbredirparser_send_cancel_data_packet (parser, id); }

    std::vector<usb_redir_device_connect_header> connects;
    int disconnects = 0;
    usb_redir_interface_info_header interfaces {};
    usb_redir_ep_info_header endpoints {};
    // -1 means that no answer to startReceiving() has come yet; the status codes of the protocol
    // are not negative.
    int receivingStatus = -1;
    std::map<std::uint64_t, Reply> controls;
    std::map<std::uint64_t, Reply> outReplies;
    std::vector<Bytes> inReports;

private:
    static TestHost& host (void* priv) { return *static_cast<TestHost*> (priv); }

    int fd;
    usbredirparser* parser;
    std::uint64_t nextId = 1;
};

// A unit and a test host on the two ends of a socket pair.
struct Link
{
    // Returns once the unit has announced itself, so a test can send transfers straight away. The
    // checks are EXPECT because ASSERT cannot be used in a constructor.
    explicit Link (const simunit::Config& config, const usbredir::UnitOptions& options = {})
    {
        int pair[2];
        // The host's end does not block, as QEMU's does not: the parser reads until nothing is left.
        EXPECT_EQ (socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        // Without this the read callback would block as soon as the socket ran empty, and the
        // unit, which runs on the same thread, would never get its turn.
        fcntl (pair[1], F_SETFL, O_NONBLOCK);
        unit = std::make_unique<usbredir::RedirUnit> (pair[0], config, options);
        host = std::make_unique<TestHost> (pair[1]);
        EXPECT_EQ (unit->error(), "");
        // Transfers go out only once both sides know each other's capabilities.
        EXPECT_TRUE (until ([&] { return ! host->connects.empty(); })) << "the unit never announced itself";
    }

    // Both sides take turns until `condition` holds or `timeoutMs` passed.
    bool until (const std::function<bool()>& condition, int timeoutMs = 2000)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
        while (! condition())
        {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            unit->service (1);
            host->service();
        }
        return true;
    }

    // Waits for the answer to a control transfer. After a timeout the test goes on with a default
    // Reply, whose status 0xFF shows up in the caller's own checks too.
    Reply controlReply (std::uint64_t id)
    {
        EXPECT_TRUE (until ([&] { return host->controls.count (id) != 0; })) << "no answer to control transfer " << id;
        return host->controls[id];
    }

    // Waits for the completion of an OUT transfer, which says how the endpoint took it. The unit's
    // answering report is a separate matter and arrives in inReports.
    Reply outReply (std::uint64_t id)
    {
        EXPECT_TRUE (until ([&] { return host->outReplies.count (id) != 0; }))
            << "OUT transfer " << id << " not completed";
        return host->outReplies[id];
    }

    std::unique_ptr<usbredir::RedirUnit> unit;
    std::unique_ptr<TestHost> host;
};

simunit::Config oneUnit()
{
    return simunit::Config {};
}

// Reads a string descriptor as plain text: skips the two header bytes and keeps the low byte of
// each UTF-16 unit, which is enough for ASCII. "SIM-0" comes from 12 bytes, with i running 2, 4,
// 6, 8, 10. An empty descriptor gives an empty string.
std::string utf16 (const Bytes& descriptor)
{
    std::string text;
    for (std::size_t i = 2; i + 1 < descriptor.size(); i += 2)
        text += static_cast<char> (descriptor[i]);
    return text;
}

TEST (UsbRedirUnit, AnnouncesAFullSpeedHidDeviceWithItsIdsAndEndpoints)
{
    // A new link for each device set, so that connects.front() belongs to the product being
    // checked.
    for (const auto& [set, productId] :
         { std::pair (simunit::DeviceSet::one, 0x003C), std::pair (simunit::DeviceSet::otherProduct, 0x003D) })
    {
        simunit::Config config;
        config.devices = simunit::devicesFor (set);
        Link link (config);
        ASSERT_TRUE (link.until ([&] { return ! link.host->connects.empty(); }));
        const usb_redir_device_connect_header connect = link.host->connects.front();
        EXPECT_EQ (connect.speed, usb_redir_speed_full);
        EXPECT_EQ (connect.vendor_id, 0x04D8);
        EXPECT_EQ (connect.product_id, productId);
        EXPECT_EQ (link.host->interfaces.interface_count, 1u);
        EXPECT_EQ (link.host->interfaces.interface_class[0], 0x03);
        // Endpoint 1 IN (index 17) and OUT (index 1): interrupt, 64-byte packets, every frame.
        for (const int index : { 1, 17 })
        {
            // The endpoint tables have 32 entries, with the IN endpoints in the upper half: 0x81
            // is 16 + 1 = 17.
            EXPECT_EQ (link.host->endpoints.type[index], usb_redir_type_interrupt) << index;
            EXPECT_EQ (link.host->endpoints.max_packet_size[index], 64) << index;
            EXPECT_EQ (link.host->endpoints.interval[index], 1) << index;
        }
    }
}

TEST (UsbRedirUnit, DescriptorsDescribeTheUnitAndItsOutputReport)
{
    // The three lengths cover a report of exactly one 64-byte packet, one of two packets, and one
    // whose length no longer fits in a single byte (300 is 0x12C).
    for (const std::size_t outputLength : { std::size_t { 128 }, std::size_t { 64 }, std::size_t { 300 } })
    {
        usbredir::UnitOptions options;
        options.outputReportLength = outputLength;
        Link link (oneUnit(), options);
        const Reply device = link.controlReply (link.host->getDescriptor (0x0100));
        ASSERT_EQ (device.status, usb_redir_success);
        ASSERT_EQ (device.data.size(), 18u) << hexOf (device.data);
        EXPECT_EQ (device.data[4], 0) << "class given by the interface";
        EXPECT_EQ (device.data[7], 64) << "control endpoint packet size";
        // Descriptor fields are little-endian, so the vendor id arrives as D8 04.
        EXPECT_EQ (device.data[8] | device.data[9] << 8, 0x04D8);
        EXPECT_EQ (device.data[10] | device.data[11] << 8, 0x003C);

        const Reply configuration = link.controlReply (link.host->getDescriptor (0x0200));
        ASSERT_EQ (configuration.status, usb_redir_success);
        const Bytes& c = configuration.data;
        ASSERT_EQ (c.size(), 41u) << hexOf (c);
        // 41 is the sum of the configuration (9), interface (9), HID (9) and two endpoint
        // descriptors (7 each). The offsets below follow from this: interface at 9, HID at 18,
        // endpoints at 27.
        EXPECT_EQ (c[2] | c[3] << 8, 41) << "total length";
        EXPECT_EQ (c[9 + 5], 0x03) << "HID interface";
        EXPECT_EQ (c[18 + 1], 0x21) << "HID descriptor follows the interface";
        // Read per endpoint: length 7, type 5, address 81 or 01, 03 for interrupt, 40 00 for 64
        // bytes, interval 01. These must agree with what the announcement test expects on the
        // link.
        EXPECT_EQ (hexOf (Bytes (c.begin() + 27, c.end())), "07 05 81 03 40 00 01 07 05 01 03 40 00 01");

        const Reply report = link.controlReply (link.host->getDescriptor (0x2200));
        ASSERT_EQ (report.status, usb_redir_success);
        // The HID descriptor starts at 18 and holds the report descriptor's length at its bytes 7
        // and 8, hence 25 and 26. A host asks for that many bytes, so a wrong value would cut the
        // descriptor short.
        EXPECT_EQ (report.data.size(), static_cast<std::size_t> (c[25] | c[26] << 8)) << "length in the HID descriptor";
        // The tool's own reader finds the output report the unit was given.
        EXPECT_EQ (reportdescriptor::outputReportLength (report.data.data(), report.data.size()),
                   std::optional<std::size_t> (outputLength));

        // Byte 16 of the device descriptor is the number of the serial string and byte 15 that of
        // the product string. A number of 3 would make the request value 0x0303. 0x0409 selects US
        // English.
        const Reply serial = link.controlReply (link.host->getDescriptor (0x0300 | device.data[16], 0x0409));
        EXPECT_EQ (utf16 (serial.data), "SIM-0");
        const Reply product = link.controlReply (link.host->getDescriptor (0x0300 | device.data[15], 0x0409));
        EXPECT_EQ (utf16 (product.data), "Simulated boot loader");
    }
}

TEST (UsbRedirUnit, ControlRequestsItDoesNotKnowStallAndAnswersAreCutToTheirLength)
{
    // One request and its expected answer. The data is written as hexOf prints it, so an empty
    // text stands for an answer without bytes.
    struct Case
    {
        const char* name;
        std::uint8_t requestType, request;
        std::uint16_t value, index, length;
        std::uint8_t status;
        const char* data;
    };
    // The first case asks for 8 of the device descriptor's 18 bytes, as a host does to learn the
    // control packet size, 0x40 in the last byte.
    const Case cases[] = {
        { "device descriptor, first 8 bytes", 0x80, 0x06, 0x0100, 0, 8, usb_redir_success, "12 01 00 02 00 00 00 40" },
        { "languages", 0x80, 0x06, 0x0300, 0, 255, usb_redir_success, "04 03 09 04" },
        { "get status", 0x80, 0x00, 0, 0, 2, usb_redir_success, "00 00" },
        { "set idle", 0x21, 0x0A, 0, 0, 0, usb_redir_success, "" },
        { "string 9", 0x80, 0x06, 0x0309, 0x0409, 255, usb_redir_stall, "" },
        { "second configuration", 0x80, 0x06, 0x0201, 0, 255, usb_redir_stall, "" },
        { "get report", 0xA1, 0x01, 0x0100, 0, 64, usb_redir_stall, "" },
        { "set report", 0x21, 0x09, 0x0200, 0, 0, usb_redir_stall, "" },
    };
    // All cases share one link, so a stalled request must not keep the next one from being
    // answered.
    Link link (oneUnit());
    for (const Case& c : cases)
    {
        const Reply reply =
            link.controlReply (link.host->control (c.requestType, c.request, c.value, c.index, c.length));
        EXPECT_EQ (reply.status, c.status) << c.name;
        EXPECT_EQ (hexOf (reply.data), c.data) << c.name;
    }
}

TEST (UsbRedirUnit, AnOutTransferReachesTheUnitAsWrittenAndItsAnswerComesBackOnTheInEndpoint)
{
    Link link (oneUnit());
    ASSERT_TRUE (link.until ([&] { return ! link.host->connects.empty(); }));
    link.host->startReceiving();
    // The completion and the answer are two events: this line waits for the transfer to be taken,
    // and the report is waited for separately below.
    const Reply written = link.outReply (link.host->out (testsupport::versionRequestReport));
    EXPECT_EQ (written.status, usb_redir_success);
    ASSERT_TRUE (link.until ([&] { return ! link.host->inReports.empty(); }));
    EXPECT_EQ (link.host->receivingStatus, usb_redir_success);

    const simunit::Snapshot seen = link.unit->unit().snapshot();
    ASSERT_EQ (seen.writtenReports.size(), 1u);
    // out() took the leading 0 off, so finding it here shows that the unit's side puts it back
    // before the simulated unit sees the report.
    EXPECT_EQ (hexOf (seen.writtenReports[0].bytes), hexOf (testsupport::versionRequestReport))
        << "report number 0 first";
    ASSERT_EQ (link.host->inReports.size(), 1u);
    EXPECT_EQ (link.host->inReports[0].size(), 64u);
    const Bytes& answer = link.host->inReports[0];
    // The IN report has the full 64 bytes whatever the answer's length, so just its beginning is
    // compared with the expected frame.
    EXPECT_EQ (hexOf (Bytes (answer.begin(), answer.begin() + testsupport::versionAnswerFrame.size())),
               hexOf (testsupport::versionAnswerFrame));
}

TEST (UsbRedirUnit, AnswersWaitUntilTheHostPollsTheInEndpoint)
{
    Link link (oneUnit());
    // Receiving has deliberately not been started. The condition that never holds, further down,
    // simply runs both sides for 100 ms.
    link.outReply (link.host->out (testsupport::versionRequestReport));
    // The answer is ready at once; nothing goes to a host that does not poll, and nothing is lost.
    link.until ([] { return false; }, 100);
    EXPECT_TRUE (link.host->inReports.empty());
    EXPECT_EQ (link.unit->unit().snapshot().deliveredReports.size(), 1u) << "the unit answered";
    link.host->startReceiving();
    ASSERT_TRUE (link.until ([&] { return ! link.host->inReports.empty(); }));
    // The report that finally arrives is compared with the one recorded before polling began, so
    // it must be the answer that was held back.
    EXPECT_EQ (hexOf (link.host->inReports[0]), hexOf (link.unit->unit().snapshot().deliveredReports[0].bytes));
}

TEST (UsbRedirUnit, TheRunsRecordsAreWrittenWhenTheEndOfFileArrives)
{
    // A writable array, because mkdtemp replaces the six X characters in place.
    char folder[] = "/tmp/usbredir-unit-XXXXXX";
    ASSERT_NE (mkdtemp (folder), nullptr);
    usbredir::UnitOptions options;
    options.hexOutPath = std::string (folder) + "/received.hex";
    Link link (oneUnit(), options);
    link.outReply (link.host->out (testsupport::eraseRequestReport));
    std::ifstream before (options.hexOutPath);
    EXPECT_FALSE (before.good()) << "written before the end of file";
    link.outReply (link.host->out (testsupport::endOfFileProgramReport));
    // Opened right after the transfer completes, without another turn of the link, so the file has
    // to be written in full before the completion is sent.
    std::ifstream after (options.hexOutPath);
    std::stringstream text;
    text << after.rdbuf();
    // Nothing was programmed between the erase and the end of file, so the end record stands
    // alone.
    EXPECT_EQ (text.str(), ":00000001ff\r\n");
    // The file goes first, since rmdir removes empty directories alone.
    std::remove (options.hexOutPath.c_str());
    rmdir (folder);
}

TEST (UsbRedirUnit, UnpluggedAfterNRequestsAndPluggedInAgainLater)
{
    simunit::Config config;
    // The second request triggers the unplug; the first must leave the unit connected, which the
    // disconnect count after it checks.
    config.unplugAfterRequests = 2;
    usbredir::UnitOptions options;
    options.replugAfterMs = 150;
    Link link (config, options);
    ASSERT_TRUE (link.until ([&] { return link.host->connects.size() == 1; }));
    link.outReply (link.host->out (testsupport::versionRequestReport));
    EXPECT_EQ (link.host->disconnects, 0);
    link.outReply (link.host->out (testsupport::versionRequestReport));
    ASSERT_TRUE (link.until ([&] { return link.host->disconnects == 1; })) << "not unplugged after the 2nd request";
    // The clock starts when the host has seen the disconnect, slightly after the unit left the
    // bus. The gap measured can thus be a little under the configured 150 ms, which is why 140 is
    // accepted below.
    const auto unplugged = std::chrono::steady_clock::now();
    EXPECT_FALSE (link.unit->pluggedIn());

    // The wait is longer than the 2000 ms limit checked afterwards, so a late replug is reported
    // as late and not as missing.
    ASSERT_TRUE (link.until ([&] { return link.host->connects.size() == 2; }, 3000)) << "never plugged in again";
    const auto gone = std::chrono::steady_clock::now() - unplugged;
    EXPECT_GE (gone, std::chrono::milliseconds (140));
    EXPECT_LT (gone, std::chrono::milliseconds (2000));
    // The same unit comes back: it goes on counting, and is not pulled out again.
    link.host->startReceiving();
    link.outReply (link.host->out (testsupport::versionRequestReport));
    ASSERT_TRUE (link.until ([&] { return ! link.host->inReports.empty(); }));
    // Two requests before the unplug and one after it. A fresh unit would show 1 here.
    EXPECT_EQ (link.unit->unit().snapshot().requests.size(), 3u);
    EXPECT_EQ (link.host->disconnects, 1);
}

// Each fault gets a link of its own. In both, the host's view of the transfer is checked along
// with the simulated unit's record, which must stay empty.
TEST (UsbRedirUnit, AStalledOrNeverTakingOutEndpointPassesNothingOn)
{
    {
        usbredir::UnitOptions options;
        options.out = usbredir::OutEndpoint::stalls;
        Link link (oneUnit(), options);
        EXPECT_EQ (link.outReply (link.host->out (testsupport::versionRequestReport)).status, usb_redir_stall);
        EXPECT_TRUE (link.unit->unit().snapshot().writtenReports.empty());
    }
    {
        usbredir::UnitOptions options;
        options.out = usbredir::OutEndpoint::neverTakes;
        Link link (oneUnit(), options);
        const std::uint64_t id = link.host->out (testsupport::versionRequestReport);
        // The wait is expected to run out: a completion within 300 ms would mean the endpoint had
        // taken the report.
        EXPECT_FALSE (link.until ([&] { return link.host->outReplies.count (id) != 0; }, 300)) << "completed";
        EXPECT_EQ (link.unit->heldTransfers(), 1u);
        // The host gives up on it: it ends as cancelled, and the unit never saw it.
        link.host->cancel (id);
        // The cancelled transfer is answered under its original id, so the same lookup serves for
        // normal and cancelled ends.
        EXPECT_EQ (link.outReply (id).status, usb_redir_cancelled);
        EXPECT_EQ (link.unit->heldTransfers(), 0u);
        EXPECT_TRUE (link.unit->unit().snapshot().writtenReports.empty());
    }
}

// Each unit has its own socket pair and host. The links are held by pointer, so they stay in place
// while the vector grows.
TEST (UsbRedirUnit, TwoUnitsOnOneBusKeepTheirSerialNumbersAndTheirRequestsApart)
{
    const std::vector<simunit::DeviceEntry> devices = simunit::devicesFor (simunit::DeviceSet::two);
    std::vector<std::unique_ptr<Link>> links;
    for (const simunit::DeviceEntry& device : devices)
    {
        simunit::Config config;
        config.devices = { device };
        links.push_back (std::make_unique<Link> (config));
    }
    // Sent to the second unit alone. The loop can then use the index as the expected count: 0
    // requests for unit 0 and 1 for unit 1.
    links[1]->outReply (links[1]->host->out (testsupport::versionRequestReport));
    for (std::size_t i = 0; i < links.size(); ++i)
    {
        const Reply device = links[i]->controlReply (links[i]->host->getDescriptor (0x0100));
        const Reply serial = links[i]->controlReply (links[i]->host->getDescriptor (0x0300 | device.data[16], 0x0409));
        EXPECT_EQ (utf16 (serial.data), "SIM-" + std::to_string (i));
        EXPECT_EQ (links[i]->unit->unit().snapshot().requests.size(), i) << "unit " << i;
    }
}

TEST (UsbRedirUnit, EndsWhenTheHostClosesTheLink)
{
    Link link (oneUnit());
    ASSERT_TRUE (link.until ([&] { return ! link.host->connects.empty(); }));
    // The host is not serviced after this; the loop below runs the unit alone.
    link.host->hangUp();
    bool open = true;
    // The number of rounds is limited, so a unit that never notices the closed link fails the test
    // instead of hanging it.
    for (int i = 0; i < 100 && open; ++i)
        open = link.unit->service (10);
    EXPECT_FALSE (open);
    // A host that closes the link is a normal end: service() returns false, yet no error text is
    // set.
    EXPECT_EQ (link.unit->error(), "");
}

} // namespace
