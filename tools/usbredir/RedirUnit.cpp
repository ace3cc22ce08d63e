/*
 * Plays the device side of a usbredir link over a socket for one simulated HID unit. In service(),
 * one poll() waits on the socket and the pump's eventfd, the parser turns incoming bytes into
 * handler calls, the handlers queue their answers in the parser, and the same pass writes them
 * out. The unit's own reports travel through the pump and `waiting` to the parser. `handle` tells
 * whether the unit is on the bus: unplug() clears it, plug() sets it again. The device is
 * announced only after the host's hello.
 */
#include "RedirUnit.h"

#include "tools/simunit/ReportDescriptor.h"

#include <usbredirparser.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace usbredir
{

namespace
{

constexpr const char* version = "bootloader-usbredir-unit";

// Standard requests, class requests and the feature selector the unit answers.
constexpr std::uint8_t getStatus = 0x00;
constexpr std::uint8_t clearFeature = 0x01;
constexpr std::uint8_t setFeature = 0x03;
constexpr std::uint8_t getDescriptor = 0x06;
constexpr std::uint8_t setIdle = 0x0A;
constexpr std::uint8_t requestTypeMask = 0x60;
constexpr std::uint8_t standardType = 0x00;
constexpr std::uint8_t classType = 0x20;
constexpr std::uint8_t directionIn = 0x80;

RedirUnit& self (void* priv)
{
    return *static_cast<RedirUnit*> (priv);
}

} // namespace

// The parser calls back through plain functions; each forwards to the unit behind `priv`.
struct Callbacks final
{
    static int read (void* priv, std::uint8_t* data, int count) { return self (priv).readSocket (data, count); }
    static int write (void* priv, std::uint8_t* data, int count) { return self (priv).writeSocket (data, count); }
    static void log (void*, int, const char*) {}
    static void hello (void* priv, usb_redir_hello_header*) { self (priv).onHello(); }
    static void reset (void* priv) { self (priv).onReset(); }
    static void setConfiguration (void* priv, std::uint64_t id, usb_redir_set_configuration_header* header)
    {
        self (priv).onSetConfiguration (id, header->configuration);
    }
    static void getConfiguration (void* priv, std::uint64_t id) { self (priv).onGetConfiguration (id); }
    static void setAltSetting (void* priv, std::uint64_t id, usb_redir_set_alt_setting_header* header)
    {
        self (priv).onSetAltSetting (id, header->interface, header->alt);
    }
    static void getAltSetting (void* priv, std::uint64_t id, usb_redir_get_alt_setting_header* header)
    {
        self (priv).onGetAltSetting (id, header->interface);
    }
    static void startInterrupt (void* priv, std::uint64_t id, usb_redir_start_interrupt_receiving_header* header)
    {
        self (priv).onStartInterruptReceiving (id, header->endpoint);
    }
    static void stopInterrupt (void* priv, std::uint64_t id, usb_redir_stop_interrupt_receiving_header* header)
    {
        self (priv).onStopInterruptReceiving (id, header->endpoint);
    }
    static void cancel (void* priv, std::uint64_t id) { self (priv).onCancel (id); }
    static void control (void* priv, std::uint64_t id, usb_redir_control_packet_header* header, std::uint8_t* data,
                         int length)
    {
        self (priv).onControl (id, *header, data, length);
        // The parser gives up ownership of `data` with the call, so it is freed here once the
        // handler has returned. A handler must copy what it wants to keep, as onInterrupt() does
        // into its report.
        usbredirparser_free_packet_data (self (priv).parser, data);
    }
    static void interrupt (void* priv, std::uint64_t id, usb_redir_interrupt_packet_header* header, std::uint8_t* data,
                           int length)
    {
        self (priv).onInterrupt (id, *header, data, length);
        usbredirparser_free_packet_data (self (priv).parser, data);
    }
    // What a HID device has no use for: iso and bulk streams, filters.
    static void ignore (void*) {}
    static void ignoreIso (void*, std::uint64_t, usb_redir_start_iso_stream_header*) {}
    static void ignoreIsoStop (void*, std::uint64_t, usb_redir_stop_iso_stream_header*) {}
    static void ignoreStreams (void*, std::uint64_t, usb_redir_alloc_bulk_streams_header*) {}
    static void ignoreFreeStreams (void*, std::uint64_t, usb_redir_free_bulk_streams_header*) {}
    // The rule array belongs to the callee and is released with free(), not with the parser's
    // packet function.
    static void ignoreFilter (void*, usbredirfilter_rule* rules, int) { std::free (rules); }
    static void ignoreBulkStart (void*, std::uint64_t, usb_redir_start_bulk_receiving_header*) {}
    static void ignoreBulkStop (void*, std::uint64_t, usb_redir_stop_bulk_receiving_header*) {}
    static void ignoreBulk (void* priv, std::uint64_t, usb_redir_bulk_packet_header*, std::uint8_t* data, int)
    {
        usbredirparser_free_packet_data (self (priv).parser, data);
    }
    static void ignoreIsoPacket (void* priv, std::uint64_t, usb_redir_iso_packet_header*, std::uint8_t* data, int)
    {
        usbredirparser_free_packet_data (self (priv).parser, data);
    }
};

// The parser finds its handlers in these fields, so they are filled in between
// usbredirparser_create() and usbredirparser_init(). A new handler needs both a function in
// Callbacks and a line here.
void RedirUnit::setCallbacks (usbredirparser& p)
{
    p.read_func = Callbacks::read;
    p.write_func = Callbacks::write;
    p.log_func = Callbacks::log;
    p.hello_func = Callbacks::hello;
    p.reset_func = Callbacks::reset;
    p.set_configuration_func = Callbacks::setConfiguration;
    p.get_configuration_func = Callbacks::getConfiguration;
    p.set_alt_setting_func = Callbacks::setAltSetting;
    p.get_alt_setting_func = Callbacks::getAltSetting;
    p.start_interrupt_receiving_func = Callbacks::startInterrupt;
    p.stop_interrupt_receiving_func = Callbacks::stopInterrupt;
    p.cancel_data_packet_func = Callbacks::cancel;
    p.control_packet_func = Callbacks::control;
    p.interrupt_packet_func = Callbacks::interrupt;
    p.start_iso_stream_func = Callbacks::ignoreIso;
    p.stop_iso_stream_func = Callbacks::ignoreIsoStop;
    p.alloc_bulk_streams_func = Callbacks::ignoreStreams;
    p.free_bulk_streams_func = Callbacks::ignoreFreeStreams;
    p.filter_reject_func = Callbacks::ignore;
    p.filter_filter_func = Callbacks::ignoreFilter;
    p.device_disconnect_ack_func = Callbacks::ignore;
    p.start_bulk_receiving_func = Callbacks::ignoreBulkStart;
    p.stop_bulk_receiving_func = Callbacks::ignoreBulkStop;
    p.bulk_packet_func = Callbacks::ignoreBulk;
    p.iso_packet_func = Callbacks::ignoreIsoPacket;
}

// Members are initialised in the order the class declares them, which matters because `usb` is
// built from `device`. An empty device list gets a default entry only to keep front() off an empty
// vector; the check below then makes it a failure. Whatever fails, the object still owns the
// socket and closes it when destroyed.
RedirUnit::RedirUnit (int socket, const simunit::Config& config, const UnitOptions& unitOptions)
    : device (config.devices.empty() ? simunit::DeviceEntry() : config.devices.front()),
      options (unitOptions),
      usb (device, simunit::reportDescriptor (config.inputReportLength, unitOptions.outputReportLength)),
      model (std::make_unique<simunit::SimulatedUnit> (config)),
      fd (socket)
{
    // Only the first fault is kept, and the early return leaves `parser` null. service() tests
    // `failure` before anything else for that reason, since it passes the parser on without a null
    // check.
    if (config.devices.size() != 1)
        failure = "a unit on the bus is exactly one device";
    else if (fcntl (fd, F_SETFL, fcntl (fd, F_GETFL) | O_NONBLOCK) != 0)
        failure = std::string ("the socket cannot be made non-blocking: ") + std::strerror (errno);
    else if (pump.fd() < 0)
        failure = "no eventfd for the unit's answers";
    if (! failure.empty())
        return;

    parser = usbredirparser_create();
    if (parser == nullptr)
    {
        failure = "no memory for the usbredir parser";
        return;
    }
    setCallbacks (*parser);
    parser->priv = this;
    std::uint32_t caps[USB_REDIR_CAPS_SIZE] = {};
    // QEMU puts a device on an xHCI port only with 32-bit bulk lengths announced.
    for (const int cap :
         { usb_redir_cap_connect_device_version, usb_redir_cap_device_disconnect_ack,
           usb_redir_cap_ep_info_max_packet_size, usb_redir_cap_64bits_ids, usb_redir_cap_32bits_bulk_length })
        usbredirparser_caps_set_cap (caps, cap);
    usbredirparser_init (parser, version, caps, USB_REDIR_CAPS_SIZE, usbredirparser_fl_usb_host);

    handle = model->openPath (device.path.c_str());
    if (handle == nullptr)
        failure = "the simulated unit refused to open " + device.path;
    else
        pump.start (*model, handle);
}

RedirUnit::~RedirUnit()
{
    // The pump's thread reads through `model` and `handle`, so it is joined before the handle
    // closes. The tests below cover a constructor that stopped half way.
    pump.stop();
    writeSummary();
    if (handle != nullptr)
        model->close (handle);
    if (parser != nullptr)
        usbredirparser_destroy (parser);
    if (fd >= 0)
        ::close (fd);
}

// The order of a pass is read, forward the unit's answers, replug if due, then write, so what the
// earlier steps queue leaves in the same pass as far as the socket takes it. Any rest makes the
// next poll() ask for POLLOUT.
bool RedirUnit::service (int timeoutMs)
{
    if (! failure.empty() || closed)
        return false;
    if (replugAt)
    {
        // Shortens the wait to the moment of replugging. With 30 ms left, a timeout of 100 or of
        // -1 becomes 30 and one of 10 stays 10; an overdue moment gives 0, not a negative number
        // that poll() would take as endless.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds> (*replugAt - std::chrono::steady_clock::now());
        timeoutMs = timeoutMs < 0 ? static_cast<int> (std::max<long long> (0, left.count()))
                                  : std::min<int> (timeoutMs, static_cast<int> (std::max<long long> (0, left.count())));
    }
    pollfd fds[2] = { { fd, POLLIN, 0 }, { pump.fd(), POLLIN, 0 } };
    // Asked for only with output pending: an idle socket is usually writable, and poll() would
    // then return at once.
    if (usbredirparser_has_data_to_write (parser))
        fds[0].events |= POLLOUT;
    // A signal is no failure: `revents` started at 0, so the pass goes on as if nothing had
    // arrived.
    if (poll (fds, 2, timeoutMs) < 0 && errno != EINTR)
    {
        failure = std::string ("poll: ") + std::strerror (errno);
        return false;
    }
    if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && usbredirparser_do_read (parser) != 0)
        closed = true;
    if ((fds[1].revents & POLLIN) != 0)
        sendInputReports();
    if (replugAt && std::chrono::steady_clock::now() >= *replugAt)
        plug();
    while (! closed && usbredirparser_has_data_to_write (parser))
    {
        const int result = usbredirparser_do_write (parser);
        if (result < 0)
            closed = true;
        if (result <= 0 || ! usbredirparser_has_data_to_write (parser))
            break;
    }
    if (closed && log)
        log ("link-closed");
    return ! closed;
}

// Does nothing if the unit is already out. The pump has to stop before the handle closes, because
// its thread reads through it. Ids in `held` are dropped without an answer, so onCancel() ignores
// a later cancel for one of them.
void RedirUnit::unplug()
{
    if (handle == nullptr)
        return;
    pump.stop();
    model->close (handle);
    handle = nullptr;
    receiving = false;
    waiting.clear(); // the answers go with the unit
    held.clear();
    writeSummary();
    usbredirparser_send_device_disconnect (parser);
    if (log)
        log ("disconnect");
    // service() calls plug() in its first pass at or after this moment; with a delay of 0 that can
    // be the pass that is running now.
    if (options.replugAfterMs >= 0)
        replugAt = std::chrono::steady_clock::now() + std::chrono::milliseconds (options.replugAfterMs);
}

void RedirUnit::plug()
{
    // Cleared before the attempt, so that a direct call cancels the timed one and a refused open
    // is not tried again on every pass.
    replugAt.reset();
    if (handle != nullptr)
        return;
    model->attach (device);
    handle = model->openPath (device.path.c_str());
    if (handle == nullptr)
        return;
    pump.start (*model, handle);
    if (helloSeen)
        sendConnect();
}

// Endpoint and interface information go ahead of the connect message, because the receiving side
// sets the device up from them when that message arrives.
void RedirUnit::sendConnect()
{
    usb_redir_ep_info_header endpoints {};
    // Marks every slot unused first; zeroed slots would not do, as 0 is the value for a control
    // endpoint.
    std::fill (std::begin (endpoints.type), std::end (endpoints.type), usb_redir_type_invalid);
    // Index: endpoint number, +16 for IN. Endpoint 0 is the control endpoint both ways.
    endpoints.type[0] = endpoints.type[16] = usb_redir_type_control;
    endpoints.max_packet_size[0] = endpoints.max_packet_size[16] = 64;
    for (const std::uint8_t address : { inEndpoint, outEndpoint })
    {
        // The low four bits give the number and bit 7 the direction: 0x81 gives 1 + 16 = 17, 0x02
        // gives 2.
        const int index = (address & 0x0F) + ((address & 0x80) != 0 ? 16 : 0);
        endpoints.type[index] = usb_redir_type_interrupt;
        endpoints.interval[index] = pollIntervalFrames;
        endpoints.interface[index] = 0;
        endpoints.max_packet_size[index] = maxPacketSize;
    }
    usbredirparser_send_ep_info (parser, &endpoints);

    usb_redir_interface_info_header interfaces {};
    interfaces.interface_count = 1;
    interfaces.interface_class[0] = 0x03; // HID
    usbredirparser_send_interface_info (parser, &interfaces);

    usb_redir_device_connect_header connect {};
    connect.speed = usb_redir_speed_full;
    connect.vendor_id = device.vendorId;
    connect.product_id = device.productId;
    connect.device_version_bcd = deviceRelease;
    usbredirparser_send_device_connect (parser, &connect);
    if (log)
        log ("connect");
}

void RedirUnit::sendInputReports()
{
    // Done even while the host is not polling, because take() also clears the eventfd; left
    // readable, it would end every poll() at once. Appending to `waiting` keeps the reports in the
    // order they arrived.
    for (simunit::Bytes& report : pump.take())
        waiting.push_back (std::move (report));
    // Until the host polls the IN endpoint, the unit's answers wait in it.
    if (handle == nullptr || ! receiving)
        return;
    for (simunit::Bytes& report : std::exchange (waiting, {}))
    {
        usb_redir_interrupt_packet_header header {};
        header.endpoint = inEndpoint;
        header.status = usb_redir_success;
        // Fits into 16 bits, as the pump reads at most 4096 bytes per report.
        header.length = static_cast<std::uint16_t> (report.size());
        usbredirparser_send_interrupt_packet (parser, inPacketId++, &header, report.data(),
                                              static_cast<int> (report.size()));
    }
}

void RedirUnit::afterTransfer()
{
    const bool endOfFile = model->waitFor ([] (const simunit::Snapshot& s) { return s.target.endOfFileReceived; }, 0);
    if (endOfFile && ! hexWritten)
    {
        if (! options.hexOutPath.empty())
            model->writeHexFile (options.hexOutPath);
        writeSummary();
    }
    // Follows the unit's flag, so the files are written when it changes to true and not on each
    // transfer after that. Seen as false, true, true, false, true, it causes a write at the second
    // and the fifth.
    hexWritten = endOfFile;
    // The unit's unplug fault takes effect with the request that triggers it.
    if (model->isPulledOut (device.path))
        unplug();
}

void RedirUnit::writeSummary() const
{
    if (! options.summaryPath.empty())
        model->writeSummary (options.summaryPath);
}

void RedirUnit::onHello()
{
    helloSeen = true;
    if (handle != nullptr)
        sendConnect();
}

void RedirUnit::onReset()
{
    // A port reset: the unit forgets nothing but its configuration.
    configuration = 0;
}

// Configurations 0 (unconfigured) and 1 are accepted. Asked for 2 while 1 is set, the unit answers
// with a stall that still names 1, as a refused value leaves `configuration` alone.
void RedirUnit::onSetConfiguration (std::uint64_t id, std::uint8_t value)
{
    usb_redir_configuration_status_header status {};
    status.status = value <= 1 ? usb_redir_success : usb_redir_stall;
    if (value <= 1)
        configuration = value;
    status.configuration = configuration;
    usbredirparser_send_configuration_status (parser, id, &status);
}

void RedirUnit::onGetConfiguration (std::uint64_t id)
{
    usb_redir_configuration_status_header status {};
    status.status = usb_redir_success;
    status.configuration = configuration;
    usbredirparser_send_configuration_status (parser, id, &status);
}

void RedirUnit::onSetAltSetting (std::uint64_t id, std::uint8_t interface, std::uint8_t alt)
{
    usb_redir_alt_setting_status_header status {};
    status.status = interface == 0 && alt == 0 ? usb_redir_success : usb_redir_stall;
    status.interface = interface;
    status.alt = 0;
    usbredirparser_send_alt_setting_status (parser, id, &status);
}

void RedirUnit::onGetAltSetting (std::uint64_t id, std::uint8_t interface)
{
    usb_redir_alt_setting_status_header status {};
    status.status = interface == 0 ? usb_redir_success : usb_redir_stall;
    status.interface = interface;
    status.alt = 0;
    usbredirparser_send_alt_setting_status (parser, id, &status);
}

void RedirUnit::onStartInterruptReceiving (std::uint64_t id, std::uint8_t endpoint)
{
    usb_redir_interrupt_receiving_status_header status {};
    status.endpoint = endpoint;
    status.status = endpoint == inEndpoint && handle != nullptr ? usb_redir_success : usb_redir_inval;
    if (status.status == usb_redir_success)
        receiving = true;
    usbredirparser_send_interrupt_receiving_status (parser, id, &status);
    // Comes after the status, so the host learns that receiving has begun before the answers kept
    // in `waiting` reach it.
    sendInputReports();
}

void RedirUnit::onStopInterruptReceiving (std::uint64_t id, std::uint8_t endpoint)
{
    usb_redir_interrupt_receiving_status_header status {};
    status.endpoint = endpoint;
    status.status = usb_redir_success;
    if (endpoint == inEndpoint)
        receiving = false;
    usbredirparser_send_interrupt_receiving_status (parser, id, &status);
}

// Only transfers kept by a neverTakes endpoint can still be cancelled: the other paths through
// onInterrupt() answer theirs before they return, so an unknown id gets no reply. The packet with
// the cancelled status is what ends a held transfer for the host.
void RedirUnit::onCancel (std::uint64_t id)
{
    const auto found = std::find (held.begin(), held.end(), id);
    if (found == held.end())
        return;
    held.erase (found);
    usb_redir_interrupt_packet_header header {};
    header.endpoint = outEndpoint;
    header.status = usb_redir_cancelled;
    usbredirparser_send_interrupt_packet (parser, id, &header, nullptr, 0);
    if (log)
        log ("out-cancelled");
}

void RedirUnit::onControl (std::uint64_t id, usb_redir_control_packet_header& header, const std::uint8_t*, int)
{
    const bool in = (header.requesttype & directionIn) != 0;
    const std::uint8_t type = header.requesttype & requestTypeMask;
    // No value leads to a stall, while empty Bytes mean success with nothing to send, as for
    // clearFeature, setFeature and setIdle, which are acknowledged and change nothing here.
    std::optional<simunit::Bytes> answer;
    if (type == standardType && header.request == getDescriptor && in)
        answer = usb.descriptor (header.value, header.index);
    else if (type == standardType && header.request == getStatus && in)
        answer = simunit::Bytes { 0, 0 };
    else if (type == standardType && (header.request == clearFeature || header.request == setFeature) && ! in)
        answer = simunit::Bytes {};
    else if (type == classType && header.request == setIdle && ! in)
        answer = simunit::Bytes {};

    if (! answer)
    {
        header.status = usb_redir_stall;
        header.length = 0;
        usbredirparser_send_control_packet (parser, id, &header, nullptr, 0);
        return;
    }
    header.status = usb_redir_success;
    if (! in)
        return usbredirparser_send_control_packet (parser, id, &header, nullptr, 0);
    // Sends no more than the host asked for and adds no padding: an 18-byte answer is cut to 8
    // when 8 are asked for and stays 18 when 64 are.
    answer->resize (std::min<std::size_t> (answer->size(), header.length));
    header.length = static_cast<std::uint16_t> (answer->size());
    usbredirparser_send_control_packet (parser, id, &header, answer->data(), static_cast<int> (answer->size()));
}

void RedirUnit::onInterrupt (std::uint64_t id, usb_redir_interrupt_packet_header& header, const std::uint8_t* data,
                             int length)
{
    // A transfer still on its way when the unit is pulled out ends here too, so the code below can
    // rely on an open handle.
    if (header.endpoint != outEndpoint || handle == nullptr)
    {
        header.status = usb_redir_inval;
        header.length = 0;
        return usbredirparser_send_interrupt_packet (parser, id, &header, nullptr, 0);
    }
    if (options.out == OutEndpoint::neverTakes)
    {
        held.push_back (id);
        if (log)
            log ("out-held");
        return;
    }
    if (options.out == OutEndpoint::stalls)
    {
        header.status = usb_redir_stall;
        header.length = 0;
        if (log)
            log ("out-stall");
        return usbredirparser_send_interrupt_packet (parser, id, &header, nullptr, 0);
    }
    // The report as the host program wrote it: hidraw takes report number 0 off before the transfer.
    simunit::Bytes report (1, 0);
    // A 64-byte transfer reaches the unit as 65 bytes, while the length reported back to the host
    // stays 64.
    report.insert (report.end(), data, data + length);
    model->write (handle, report.data(), report.size());
    header.status = usb_redir_success;
    header.length = static_cast<std::uint16_t> (length);
    usbredirparser_send_interrupt_packet (parser, id, &header, nullptr, 0);
    // Comes last because it may unplug the unit: the host then gets this completion ahead of the
    // disconnect.
    afterTransfer();
}

int RedirUnit::readSocket (std::uint8_t* data, int count)
{
    const ssize_t got = ::read (fd, data, static_cast<std::size_t> (count));
    if (got > 0)
        return static_cast<int> (got);
    // 0 tells the parser that nothing is there for now. A read that itself returns 0 bytes is the
    // end of the stream instead, and falls through to -1.
    if (got < 0 && (errno == EAGAIN || errno == EINTR))
        return 0;
    closed = true; // the host side went away
    return -1;
}

int RedirUnit::writeSocket (const std::uint8_t* data, int count)
{
    // MSG_NOSIGNAL turns a write to a closed peer into an error return; without it, SIGPIPE would
    // by default end the process. A short count is fine, as the parser keeps the rest for its next
    // write.
    const ssize_t sent = ::send (fd, data, static_cast<std::size_t> (count), MSG_NOSIGNAL);
    if (sent >= 0)
        return static_cast<int> (sent);
    if (errno == EAGAIN || errno == EINTR)
        return 0;
    closed = true;
    return -1;
}

} // namespace usbredir
