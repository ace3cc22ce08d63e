#include "engine/BootLoader.h"

#include "resources/BuiltInImageText.h"
#include "hid/HidPort.h"
#include "engine/core/RunPolicy.h"
#include "engine/core/StatusSink.h"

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
        // A request armed meanwhile or a stop request ends the rest at once.
        workerRest.rest (engine.isIdle() ? idleRestMs : 1);
    }

    port->close();
    connected = false;
}
