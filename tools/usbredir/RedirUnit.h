#pragma once

#include "AnswerPump.h"
#include "UsbDescriptors.h"

#include "tools/simunit/SimulatedUnit.h"

#include <chrono>
#include <deque>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct usbredirparser;
struct usb_redir_control_packet_header;
struct usb_redir_interrupt_packet_header;

namespace usbredir
{

struct Callbacks;

// What the interrupt OUT endpoint does with a transfer.
enum class OutEndpoint
{
    takes,     // hands it to the unit and completes it
    stalls,    // answers every transfer with a stall, as a unit whose endpoint is halted
    neverTakes // never completes it (NAKs for good), until the host cancels it
};

// How the unit looks on the bus beyond what its simulated unit's configuration says.
struct UnitOptions
{
    std::size_t outputReportLength = 128; // the output report in the report descriptor
    OutEndpoint out = OutEndpoint::takes;
    int replugAfterMs = -1;  // after the unit's unplug fault it comes back after this long; < 0: never
    std::string hexOutPath;  // the run's records, written each time the end-of-file record arrives
    std::string summaryPath; // the unit's summary, written with the hex file, at each unplug and when the link ends
};

// One unit as the device side of a usbredir link (the side that owns a USB device; QEMU's usb-redir
// device is the other): it announces a full-speed HID device, answers control transfers from its
// descriptors, hands each interrupt OUT transfer to a simulated unit as the report a host program
// wrote (report number 0 first) and sends that unit's answers as interrupt IN transfers.
class RedirUnit final
{
public:
    // `socket` is connected to the host side and is owned from now on (made non-blocking).
    // `device` is the one device of `config` that this unit is.
    RedirUnit (int socket, const simunit::Config& config, const UnitOptions& options);
    ~RedirUnit();

    RedirUnit (const RedirUnit&) = delete;
    RedirUnit& operator= (const RedirUnit&) = delete;

    // Empty when the link and the unit stand; otherwise what failed.
    const std::string& error() const { return failure; }

    // Handles whatever has arrived, what the unit answered and what is due, waiting at most
    // `timeoutMs` for the first of them. False once the host side closed the link.
    bool service (int timeoutMs);

    // Pulls the unit out (the host sees a disconnect), and plugs it in again.
    void unplug();
    void plug();
    bool pluggedIn() const { return handle != nullptr; }

    simunit::SimulatedUnit& unit() { return *model; }
    const UsbDescriptors& descriptors() const { return usb; }

    // OUT transfers held by a never-taking endpoint.
    std::size_t heldTransfers() const { return held.size(); }

    // Each event on the link as a line of text ("connect", "disconnect", "out-stall"...), for a log.
    void setLogger (std::function<void (const std::string&)> logger) { log = std::move (logger); }

private:
    friend struct Callbacks;

    static void setCallbacks (usbredirparser& parser);
    void sendConnect();
    void sendInputReports();
    void afterTransfer();
    void writeSummary() const;

    void onHello();
    void onReset();
    void onSetConfiguration (std::uint64_t id, std::uint8_t configuration);
    void onGetConfiguration (std::uint64_t id);
    void onSetAltSetting (std::uint64_t id, std::uint8_t interface, std::uint8_t alt);
    void onGetAltSetting (std::uint64_t id, std::uint8_t interface);
    void onStartInterruptReceiving (std::uint64_t id, std::uint8_t endpoint);
    void onStopInterruptReceiving (std::uint64_t id, std::uint8_t endpoint);
    void onCancel (std::uint64_t id);
    void onControl (std::uint64_t id, usb_redir_control_packet_header& header, const std::uint8_t* data, int length);
    void onInterrupt (std::uint64_t id, usb_redir_interrupt_packet_header& header, const std::uint8_t* data,
                      int length);
    int readSocket (std::uint8_t* data, int count);
    int writeSocket (const std::uint8_t* data, int count);

    const simunit::DeviceEntry device;
    const UnitOptions options;
    const UsbDescriptors usb;
    const std::unique_ptr<simunit::SimulatedUnit> model;
    int fd = -1;
    usbredirparser* parser = nullptr;
    std::string failure;
    bool closed = false;

    hid_device* handle = nullptr; // the unit as plugged in now; null while pulled out
    AnswerPump pump;
    bool helloSeen = false;
    bool receiving = false;             // the host polls the IN endpoint
    std::deque<simunit::Bytes> waiting; // answers the host has not polled yet
    std::uint8_t configuration = 0;
    std::uint64_t inPacketId = 0;
    std::vector<std::uint64_t> held; // OUT transfers a never-taking endpoint keeps
    bool hexWritten = false;         // for the current run's end-of-file
    std::optional<std::chrono::steady_clock::time_point> replugAt;
    std::function<void (const std::string&)> log;
};

} // namespace usbredir
