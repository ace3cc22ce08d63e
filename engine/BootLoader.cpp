#include "engine/BootLoader.h"

#include "resources/BuiltInImageText.h"
#include "hid/HidPort.h"
#include "engine/core/RunPolicy.h"
#include "engine/core/StatusSink.h"

namespace
{
// On Windows an answer that arrives during a 1 ms rest on the event waits for the rest to end, and
// each rest and each read that finds nothing is a trip through the system's I/O: under Wine's HID
// stack the tool took 2.5 to 2.8 times a bare loop's round trip that way, and about the bare loop's
// own when the rest is spent waiting on the port, which ends as the answer comes (still at most
// 1 ms). On Linux the bus, not the rest, sets the pace (1.00 times its floor), so the rest stays on
// the thread's event there.
#if defined(_WIN32)
constexpr bool restsOnPortWhileBusy = true;
#else
constexpr bool restsOnPortWhileBusy = false;
#endif
} // namespace

BootLoader::BootLoader()
    : BootLoader (DeviceSelector {})
{}

BootLoader::BootLoader (const DeviceSelector& target)
    : Thread ("Tarnwhistle bootloader"),
      port (std::make_unique<HidPort> (target)),
      engine (SteadyMillisecondClock::instance())
{
    // Only a request armed from outside wakes a rest; the worker arms its own next request itself and
    // keeps its pace.
    engine.setArmedCallback ([this] {
        if (juce::Thread::getCurrentThreadId() != getThreadId())
            workerRest.wake();
    });
    startThread();
    startTimer (forwardIntervalMs);
}

BootLoader::~BootLoader()
{
    log = nullptr;
    engine.setLog (nullptr);
    stopTimer();

    signalThreadShouldExit();
    workerRest.wake();

    // A blocked write or a slow device search can outlast the short wait; the worker still uses
    // the port and the engine, and the next connection must not touch the HID library before it
    // has finished, so keep waiting rather than end the thread by force.
    if (! waitForThreadToExit (stopWaitMs))
        waitForThreadToExit (-1);
}

void BootLoader::setLog (StatusSink* newLog)
{
    log = newLog;
    engine.setLog (newLog);
}

void BootLoader::addListener (EngineListener* listener)
{
    listeners.add (listener);
}

void BootLoader::removeListener (EngineListener* listener)
{
    listeners.remove (listener);
}

bool BootLoader::startProgramming()
{
    return engine.sendCommand (eraseFlash, runpolicy::eraseAttempts, runpolicy::eraseRetryMs);
}

bool BootLoader::loadImage (ImageSelector which)
{
    const BuiltInImageText image = builtInImageText (which);
    return engine.loadText (image.data, image.size, image.loadedLine);
}

bool BootLoader::loadText (const void* text, std::size_t size, const juce::String& loadedLine)
{
    return engine.loadText (text, size, loadedLine.toStdString());
}

bool BootLoader::sendCommand (std::uint8_t code, std::uint16_t attempts, std::uint16_t delayMs)
{
    return engine.sendCommand (code, attempts, delayMs);
}

void BootLoader::timerCallback()
{
    // The status line, the events and the version request, all under the engine lock.
    if (! engine.forwardAndRequestVersion (log, taken))
        return;

    // Outside the lock, so a listener may arm requests or wait without holding up the worker.
    for (const EngineEvent& event : taken)
        listeners.call ([&event] (EngineListener& l) { l.engineEvent (event); });
}

void BootLoader::run()
{
    if (! port->open())
    {
        engine.reportOpenFailed (port->getOpenError());
        return;
    }

    engine.reportConnected();
    connected = true;

    while (! threadShouldExit())
    {
        engine.receiveTask (*port);
        engine.transmitTask (*port);
        // On the event, a request armed meanwhile or a stop request ends the rest at once; on the port,
        // the answer does, and a stop request is seen within the 1 ms. A late answer is still read
        // after the rest. A port that fails at once rests on the event instead, so the loop never spins.
        if (engine.isIdle())
            workerRest.rest (idleRestMs);
        else if (! restsOnPortWhileBusy || port->awaitInput (1) < 0)
            workerRest.rest (1);
    }

    port->close();
    connected = false;
}
