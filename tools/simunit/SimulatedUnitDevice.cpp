// The hidapi side of the simulated unit: what a program sees through the library's functions.
#include "SimulatedUnit.h"

#include "AnswerShaper.h"
#include "DeviceFraming.h"
#include "DeviceHandle.h"
#include "UnitFiles.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cwchar>

namespace simunit
{

namespace
{

// Compared with a request's first payload byte in queueAnswer, so that this request's answer waits
// config.eraseMs on top of the usual delay.
constexpr std::uint8_t eraseRequestCode = 0x02;

} // namespace

// Counts changes from uninitialised to initialised rather than calls. initialise(), enumerate(),
// shutdown() and enumerate() in a row add 2 to libraryInitialisations: one for the first call and
// one for the call after shutdown() cleared the flag. The caller holds the mutex.
void SimulatedUnit::ensureInitialised()
{
    if (observed.libraryInitialised)
        return;
    observed.libraryInitialised = true;
    ++observed.libraryInitialisations;
}

// Compares addresses without dereferencing `device`, so a null pointer or one already closed gives
// nullptr. Handles from an earlier generation are still found, which close() and lastError() need.
hid_device* SimulatedUnit::anyHandle (hid_device* device) const
{
    for (const auto& handle : handles)
        if (handle.get() == device)
            return device;
    return nullptr;
}

// Narrows anyHandle() to handles opened under the current generation; an older one is still owned
// by `handles` but counts as dead. The caller holds the mutex, and has to ask again after any wait
// that released it.
hid_device* SimulatedUnit::liveHandle (hid_device* device) const
{
    hid_device* handle = anyHandle (device);
    return handle != nullptr && handle->generation == generation ? handle : nullptr;
}

// Decided by path, so every handle open on that device fails together. Such a handle stays live,
// which is why callers report a disconnected device and not an invalid handle.
bool SimulatedUnit::isUnplugged (const hid_device* device) const
{
    return unpluggedPaths.count (device->path) != 0;
}

// Takes the mutex itself, so code that already holds it has to use isUnplugged() or isListed()
// instead; the mutex is not recursive.
bool SimulatedUnit::isPulledOut (const std::string& path) const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return unpluggedPaths.count (path) != 0;
}

// `index` has to be below config.devices.size(). A pulled out device keeps its entry in the list,
// so the indices stored in open handles do not shift.
bool SimulatedUnit::isListed (std::size_t index) const
{
    return unpluggedPaths.count (config.devices[index].path) == 0;
}

// Returns -1 so that a caller can record the error and leave in one statement. With a null device
// the text goes to globalError, the one lastError (nullptr) reads. The caller holds the mutex.
int SimulatedUnit::fail (hid_device* device, const wchar_t* message)
{
    if (device != nullptr)
        device->lastError = message;
    else
        globalError = message;
    return -1;
}

int SimulatedUnit::initialise()
{
    {
        const std::lock_guard<std::mutex> lock (mutex);
        ++observed.hidInitCalls;
        observed.lifetimeCalls.emplace_back ("hid_init");
        ensureInitialised();
    }
    changed.notify_all();
    return 0;
}

// Marks the library as uninitialised but leaves `handles` alone, so a device still open stays
// usable until it is closed.
int SimulatedUnit::shutdown()
{
    {
        const std::lock_guard<std::mutex> lock (mutex);
        ++observed.hidExitCalls;
        observed.lifetimeCalls.emplace_back ("hid_exit");
        observed.libraryInitialised = false;
        // Runs after the counters change and under the same lock, so whatever it takes from
        // `observed` already includes this call.
        writeReportOnExit();
    }
    changed.notify_all();
    return 0;
}

// Builds a linked list in the order of config.devices, skipping devices pulled out. As in hidapi,
// the list belongs to the caller, and nullptr stands for no match.
hid_device_info* SimulatedUnit::enumerate (unsigned short vendorId, unsigned short productId)
{
    const std::lock_guard<std::mutex> lock (mutex);
    ensureInitialised();
    hid_device_info* first = nullptr;
    hid_device_info* last = nullptr;
    for (std::size_t i = 0; i < config.devices.size(); ++i)
    {
        if (! isListed (i) || ! matches (config.devices[i], vendorId, productId))
            continue;
        hid_device_info* info = makeInfo (config.devices[i]);
        (last == nullptr ? first : last->next) = info;
        last = info;
    }
    if (first == nullptr)
        globalError = L"No HID devices with requested VID/PID found in the system.";
    return first;
}

// Opens the entry at `index`, which the caller has checked to be listed, with the mutex held. The
// handle is owned by `handles`; the raw pointer returned is only a key into it. On refusal nothing
// is counted here: the path is left in refusedPath for failOpen() to word the error.
hid_device* SimulatedUnit::openEntry (std::size_t index)
{
    if (config.refuseOpen)
    {
        refusedPath = config.devices[index].path;
        return nullptr;
    }
    auto handle = std::make_unique<hid_device>();
    handle->deviceIndex = index;
    handle->path = config.devices[index].path;
    // Ties the handle to the current configuration; liveHandle() rejects it once the generation
    // moves on.
    handle->generation = generation;
    hid_device* const opened = handle.get();
    handles.push_back (std::move (handle));

    ++observed.opens;
    ++observed.openDevices;
    observed.openedPaths.push_back (opened->path);
    DeviceSeen& seen = observed.devices[opened->path];
    ++seen.opens;
    ++seen.openDevices;
    // A fresh open sees only reports that arrive from now on, and a new session begins.
    DeviceLink& link = linkOf (opened->path);
    // The link belongs to the path and not to the handle, so opening a device a second time also
    // drops answers still queued for the first handle.
    link.queue.clear();
    link.firstAnswerOfSession = true;
    return opened;
}

// Called once per open that found nothing or was refused, with the mutex held.
void SimulatedUnit::failOpen()
{
    ++observed.failedOpens;
    // Worded as hidapi's hidraw back end words a node the system will not open for this user.
    globalError = refusedPath.empty()
                      ? std::wstring (L"No such device")
                      : L"Failed to open a device with path '" + std::wstring (refusedPath.begin(), refusedPath.end())
                            + L"': Permission denied";
    // Without this, a later open of a device that does not exist would still be reported as a
    // refused permission.
    refusedPath.clear();
}

hid_device* SimulatedUnit::open (unsigned short vendorId, unsigned short productId, const wchar_t* serialNumber)
{
    hid_device* opened = nullptr;
    {
        const std::lock_guard<std::mutex> lock (mutex);
        observed.lifetimeCalls.emplace_back ("hid_open");
        ensureInitialised();
        // Stops at the first entry that opens. With refuseOpen set the loop goes on to further
        // matches, so refusedPath ends up naming the last one.
        for (std::size_t i = 0; i < config.devices.size() && opened == nullptr; ++i)
            if (isListed (i) && matchesExactly (config.devices[i], vendorId, productId, serialNumber))
                opened = openEntry (i);
        if (opened == nullptr)
            failOpen();
    }
    changed.notify_all();
    return opened;
}

hid_device* SimulatedUnit::openPath (const char* path)
{
    hid_device* opened = nullptr;
    {
        const std::lock_guard<std::mutex> lock (mutex);
        observed.lifetimeCalls.emplace_back ("hid_open_path");
        ensureInitialised();
        // A null path skips the loop and fails like an unknown device.
        for (std::size_t i = 0; path != nullptr && i < config.devices.size() && opened == nullptr; ++i)
            if (isListed (i) && config.devices[i].path == path)
                opened = openEntry (i);
        if (opened == nullptr)
            failOpen();
    }
    changed.notify_all();
    return opened;
}

// Checks the handle, the arguments, the unplugged state and the configured faults before the
// report reaches receive(). The waits inside release the mutex, so the handle is looked up again
// after each of them.
int SimulatedUnit::write (hid_device* device, const unsigned char* data, std::size_t length)
{
    std::unique_lock<std::mutex> lock (mutex);
    hid_device* handle = liveHandle (device);
    if (handle == nullptr)
        return fail (nullptr, L"Invalid device handle");
    if (data == nullptr || length == 0)
        return fail (handle, L"Nothing to write");
    DeviceSeen& seen = observed.devices[handle->path];
    if (isUnplugged (handle))
    {
        ++observed.failedWrites;
        ++seen.failedWrites;
        return fail (handle, L"Device disconnected");
    }

    if (config.blockedWriteMs > 0
        && (config.blockedWriteDevicePath.empty() || config.blockedWriteDevicePath == handle->path))
    {
        // The unit does not take the report; the write gives up after the configured time.
        const std::uint64_t startGeneration = generation;
        const TimePoint deadline = Clock::now() + std::chrono::milliseconds (config.blockedWriteMs);
        // Other changes wake this wait too, but only a new generation ends it early. Closing the
        // handle does not, so that case shows up in the liveHandle() check after the deadline.
        changed.wait_until (lock, deadline, [&] { return generation != startGeneration; });
        if (liveHandle (device) == nullptr)
            return fail (nullptr, L"Invalid device handle");
        ++observed.failedWrites;
        // The reference `seen` dates from before the wait gave up the lock, so the entry is looked
        // up afresh.
        ++observed.devices[handle->path].failedWrites;
        // The error is stored while the lock is held; the result is kept so that waiters can be
        // notified after unlocking.
        const int result = fail (handle, L"Connection timed out");
        lock.unlock();
        changed.notify_all();
        return result;
    }

    // `length` includes the leading report ID byte. With an outputReportLength of 64, lengths from
    // 2 to 65 pass; 1 carries no data and 66 is one byte too long.
    if (length < 2 || length - 1 > config.outputReportLength)
    {
        ++observed.failedWrites;
        ++seen.failedWrites;
        return fail (handle, L"Report length does not fit the device's output report");
    }

    if (config.busTiming)
    {
        // The host sends one report a frame: the write returns with the next frame boundary.
        const std::uint64_t startGeneration = generation;
        const auto since = Clock::now().time_since_epoch();
        // Rounds down to the millisecond and adds one: a write at 12.3 ms returns at 13 ms, and
        // one at exactly 12 ms also at 13 ms. The wait is thus never longer than one frame by
        // design.
        const TimePoint boundary (std::chrono::floor<std::chrono::milliseconds> (since)
                                  + std::chrono::milliseconds (1));
        changed.wait_until (lock, boundary, [&] { return generation != startGeneration; });
        handle = liveHandle (device);
        if (handle == nullptr)
            return fail (nullptr, L"Invalid device handle");
    }

    // Taken after any frame wait, so answer delays count from the moment the report is on the bus.
    const TimePoint now = Clock::now();
    const Bytes report (data, data + length);
    observed.writtenReports.push_back (TimedBytes { report, now });
    // read() sets readWaiting when it times out empty and clears it when it delivers a report.
    // This therefore counts writes made without an empty read since the last delivered report.
    if (! handle->readWaiting)
        ++observed.writesWithNoReadWaiting;
    // Drops the report ID byte; the framing starts after it. A report receive() rejects still
    // counts as written, as the write itself went through.
    receive (handle, Bytes (report.begin() + 1, report.end()), now);
    handle->lastError.clear();
    lock.unlock();
    changed.notify_all();
    return static_cast<int> (length);
}

// Decodes one report, lets the target act on it and queues the answer. Damaged reports are counted
// and get no answer, and they do not count towards unplugAfterRequests. Runs under the lock
// write() holds.
void SimulatedUnit::receive (const hid_device* device, const Bytes& report, TimePoint now)
{
    DeviceSeen& seen = observed.devices[device->path];
    const framing::DecodedRequest decoded = framing::decodeRequest (report.data(), report.size());
    if (decoded.status == framing::RequestStatus::badCrc)
    {
        ++observed.badCrcRequests;
        ++seen.badCrcRequests;
        return;
    }
    if (decoded.status == framing::RequestStatus::malformed)
    {
        ++observed.malformedRequests;
        ++seen.malformedRequests;
        return;
    }

    observed.requests.push_back (TimedBytes { decoded.payload, now });
    ++seen.requests;
    const std::uint8_t code = decoded.payload[0];
    // The device's own boot loader answers; the system's account takes in every device's requests.
    const std::optional<Bytes> answer = target.handle (decoded.payload, now, seen.target);
    // The second result is dropped on purpose: this call only updates the system-wide totals, and
    // the answer comes from the device's own state.
    target.handle (decoded.payload, now, observed.target);
    // An empty silentDevicePath silences the code on every device. The target has already acted on
    // the request by now, so only the answer is lost.
    const bool silenced = config.silentCodes.count (code) != 0
                          && (config.silentDevicePath.empty() || config.silentDevicePath == device->path);
    if (answer && ! silenced)
        queueAnswer (device->path, code, *answer, now);

    // Once only: a unit plugged in again afterwards (a new path) stays plugged in.
    if (config.unplugAfterRequests > 0
        && observed.requests.size() == static_cast<std::size_t> (config.unplugAfterRequests))
    {
        // The count spans all devices, and the one that sent the last request is pulled out. With
        // a setting of 3, the third request is still handled and its answer queued, but read()
        // checks for the unplugged state first and never delivers it.
        observed.unplugged = true;
        seen.unplugged = true;
        unpluggedPaths.insert (device->path);
    }

    if (! config.progressPath.empty())
        files::writeProgressText (config.progressPath, observed);
}

void SimulatedUnit::queueAnswer (const std::string& devicePath, std::uint8_t requestCode, const Bytes& answer,
                                 TimePoint now)
{
    DeviceLink& link = linkOf (devicePath);
    AnswerShape shape;
    shape.reportLength = config.inputReportLength;
    // Has to be read before the flag is cleared below. Silenced answers do not get here, so they
    // do not use up the first answer of a session.
    shape.corruptCrc = config.badCrcOnFirstAnswer && link.firstAnswerOfSession;
    shape.split = config.splitAnswers;
    shape.splitAfter = config.splitAfter;
    shape.appendSecondFrame = config.secondFrameInReport;
    shape.secondFramePayload = config.secondFramePayload;
    shape.replacementCode = config.answerCodeOverride;
    link.firstAnswerOfSession = false;

    // A delay set for this code replaces the general one, and an erase adds eraseMs to whichever
    // applies. With a general delay of 10, 50 for the erase code and eraseMs 200, an erase is
    // answered after 250 ms and a code without an entry after 10 ms.
    const auto byCode = config.answerDelayMsByCode.find (requestCode);
    int delayMs = byCode != config.answerDelayMsByCode.end() ? byCode->second : config.answerDelayMs;
    if (requestCode == eraseRequestCode)
        delayMs += config.eraseMs;

    link.queue.push (shapeAnswer (answer, shape), now + std::chrono::milliseconds (std::max (delayMs, 0)));
    ++observed.answersQueued;
    ++observed.devices[devicePath].answersQueued;
}

// Returns the number of bytes copied, 0 when the time runs out and -1 on error. Each pass of the
// loop checks everything anew, so a wake-up for an unrelated change does no harm.
int SimulatedUnit::read (hid_device* device, unsigned char* data, std::size_t length, int timeoutMs)
{
    std::unique_lock<std::mutex> lock (mutex);
    if (liveHandle (device) == nullptr)
        return fail (nullptr, L"Invalid device handle");
    if (data == nullptr || length == 0)
        return fail (device, L"Nothing to read into");
    ++observed.reads;

    const bool waitsForever = timeoutMs < 0;
    const TimePoint deadline = Clock::now() + std::chrono::milliseconds (std::max (timeoutMs, 0));
    for (;;)
    {
        // A close or configure from another thread ends the wait.
        if (liveHandle (device) == nullptr)
            return fail (nullptr, L"Invalid device handle");
        if (isUnplugged (device))
            return fail (device, L"Device disconnected");

        // Looked up again after every wait: a configure() meanwhile replaces the links.
        ReportQueue& queue = linkOf (device->path).queue;
        const TimePoint now = Clock::now();
        if (std::optional<Bytes> report = queue.pop (now))
        {
            // A report longer than the buffer is cut and the rest is gone, since pop() has removed
            // it: 64 bytes read into a buffer of 8 return 8. deliveredReports keeps the whole
            // report.
            const std::size_t copied = std::min (length, report->size());
            std::memcpy (data, report->data(), copied);
            observed.deliveredReports.push_back (TimedBytes { std::move (*report), now });
            ++observed.devices[device->path].reportsRead;
            device->readWaiting = false;
            device->lastError.clear();
            lock.unlock();
            changed.notify_all();
            return static_cast<int> (copied);
        }
        // Tested after the queue, so a timeout of 0 still returns a report that is already
        // readable.
        if (! waitsForever && now >= deadline)
        {
            device->readWaiting = true;
            return 0;
        }

        // Sleeps until the next report becomes readable or the deadline, whichever is first: with
        // 100 ms left and a report due in 30, it wakes after 30. With neither to wait for, only a
        // notification, such as the one from write(), wakes it.
        const std::optional<TimePoint> next = queue.nextReadableAt();
        if (waitsForever && ! next)
            changed.wait (lock);
        else
            changed.wait_until (lock, waitsForever ? *next : std::min (deadline, next.value_or (deadline)));
    }
}

int SimulatedUnit::readInDeviceMode (hid_device* device, unsigned char* data, std::size_t length)
{
    bool blocking = false;
    {
        // The lock is released before read(), which takes the same mutex. read() checks the handle
        // again, as it may be closed in between.
        const std::lock_guard<std::mutex> lock (mutex);
        hid_device* handle = liveHandle (device);
        if (handle == nullptr)
            return fail (nullptr, L"Invalid device handle");
        blocking = handle->blocking;
    }
    return read (device, data, length, blocking ? -1 : 0);
}

int SimulatedUnit::setNonblocking (hid_device* device, int nonblock)
{
    const std::lock_guard<std::mutex> lock (mutex);
    hid_device* handle = liveHandle (device);
    if (handle == nullptr)
        return fail (nullptr, L"Invalid device handle");
    // Affects later readInDeviceMode() calls; a read already waiting keeps its timeout.
    handle->blocking = nonblock == 0;
    return 0;
}

// An unknown or null handle is ignored apart from the recorded call. A handle from an earlier
// generation is freed but not counted, as its open does not belong to the current counters.
void SimulatedUnit::close (hid_device* device)
{
    {
        const std::lock_guard<std::mutex> lock (mutex);
        observed.lifetimeCalls.emplace_back ("hid_close");
        if (anyHandle (device) == nullptr)
            return;
        // Both values are copied out because erasing the entry destroys the handle.
        const bool current = device->generation == generation;
        const std::string path = device->path;
        handles.erase (std::find_if (handles.begin(), handles.end(),
                                     [device] (const auto& handle) { return handle.get() == device; }));
        if (current)
        {
            ++observed.closes;
            --observed.openDevices;
            DeviceSeen& seen = observed.devices[path];
            ++seen.closes;
            --seen.openDevices;
            linkOf (path).queue.clear();
            // Comes after the counters, so the files can show this close.
            writeFilesOnClose (path);
        }
    }
    changed.notify_all();
}

int SimulatedUnit::deviceString (hid_device* device, DeviceString which, wchar_t* buffer, std::size_t maxLength)
{
    const std::lock_guard<std::mutex> lock (mutex);
    hid_device* handle = liveHandle (device);
    if (handle == nullptr)
        return fail (nullptr, L"Invalid device handle");
    if (buffer == nullptr || maxLength == 0)
        return fail (handle, L"No room for the string");
    const DeviceEntry& entry = config.devices[handle->deviceIndex];
    const std::wstring& text = which == DeviceString::manufacturer ? entry.manufacturer
                               : which == DeviceString::product    ? entry.product
                                                                   : entry.serialNumber;
    // wcsncpy() writes no terminator when the text fills the buffer, hence the next line. With
    // maxLength 4, "ABCDE" becomes "ABC".
    std::wcsncpy (buffer, text.c_str(), maxLength);
    buffer[maxLength - 1] = L'\0';
    return 0;
}

hid_device_info* SimulatedUnit::deviceInfo (hid_device* device)
{
    const std::lock_guard<std::mutex> lock (mutex);
    hid_device* handle = liveHandle (device);
    if (handle == nullptr)
    {
        fail (nullptr, L"Invalid device handle");
        return nullptr;
    }
    // Built on the first call and kept in the handle, so later calls return the same pointer; as
    // in hidapi, the caller must not free it.
    if (handle->info == nullptr)
        handle->info = makeInfo (config.devices[handle->deviceIndex]);
    return handle->info;
}

int SimulatedUnit::unsupported (hid_device* device, const wchar_t* what)
{
    const std::lock_guard<std::mutex> lock (mutex);
    return fail (liveHandle (device), what);
}

// Looks through anyHandle(), so a handle made dead by configure() can still be asked for its
// error. The pointer returned leads into the stored string and holds only until that text changes
// or the handle is closed.
const wchar_t* SimulatedUnit::lastError (hid_device* device)
{
    const std::lock_guard<std::mutex> lock (mutex);
    if (device == nullptr)
        return globalError.empty() ? L"Success" : globalError.c_str();
    hid_device* handle = anyHandle (device);
    if (handle == nullptr)
        return L"Invalid device handle";
    return handle->lastError.empty() ? L"Success" : handle->lastError.c_str();
}

} // namespace simunit
