#pragma once

#include "NodePty.h"

#include "tools/simunit/SimulatedUnit.h"

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

typedef struct _UMockdevIoctlClient UMockdevIoctlClient;

namespace hidraw
{

class TaskThreads;

// One file a program holds open on a node: the unit's handle behind it, the unit's input reports
// waiting for the program's read(), and the program's writes passed on to the unit.
class ClientSession final
{
public:
    using UnitPointer = std::shared_ptr<simunit::SimulatedUnit>;

    // `pty` and `attached` are the node's, and outlive the session; `pulledOut` is called with the
    // node's path when the unit's unplug fault took effect.
    ClientSession (UMockdevIoctlClient* handle, std::string devnode, UnitPointer unit, const NodePty& pty,
                   const std::atomic<bool>& attached, std::function<void (const std::string&)> pulledOut);
    ~ClientSession();

    ClientSession (const ClientSession&) = delete;
    ClientSession& operator= (const ClientSession&) = delete;

    // Opens the unit for this file and starts passing its input reports on.
    void begin();

    // The unit's side of the file ends: reports never read leave, and so do their wake-up bytes.
    void end();

    UMockdevIoctlClient* handle() const { return client; }
    const std::string& devnode() const { return path; }

    // Answers the program's read() with the next report, at once: "try again" when there is none.
    void answerRead (UMockdevIoctlClient* call);

    // Passes a write to the unit and answers it. A unit that blocks writes answers from one of
    // `lateWrites`' threads when it gives up, keeping the caller's thread free meanwhile.
    void answerWrite (UMockdevIoctlClient* call, const simunit::Bytes& report, bool blocks, TaskThreads& lateWrites);

private:
    void pump();
    void deliver (simunit::Bytes report);

    UMockdevIoctlClient* const client;
    const std::string path;
    const UnitPointer unit;
    const NodePty& pty;
    const std::atomic<bool>& attached;
    const std::function<void (const std::string&)> pulledOut;
    hid_device* unitHandle = nullptr; // set before the pump starts; null when the unit refused

    std::mutex mutex;
    std::deque<simunit::Bytes> reports; // answers waiting for the program's read()
    bool ended = false;

    std::atomic<bool> stopping { false };
    std::thread pumpThread;
};

} // namespace hidraw
