#pragma once

#include "resources/BuiltInImages.h"
#include "engine/EngineListener.h"
#include "engine/core/ProgrammingEngine.h"
#include "engine/WorkerRest.h"
#include "hid/DeviceSelector.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <memory>
#include <vector>

class StatusSink;
class HidPort;

// One USB connection to the unit's boot loader. Its worker thread opens the device and then polls
// it every millisecond (receive step, transmit step); a 50 ms timer on the message thread forwards
// the latest status line to the log, hands every event to the listeners and asks for the version
// once the device is open.
// Created by "Connect", deleted on disconnect; never restarted.
class BootLoader final : public juce::Timer,
                         public juce::Thread
{
public:
    BootLoader();
    // Opens the chosen unit instead of the first one listed.
    explicit BootLoader (const DeviceSelector& target);
    ~BootLoader() override;

    // Message thread.
    void setLog (StatusSink* newLog);
    void addListener (EngineListener* listener);
    void removeListener (EngineListener* listener);
    bool loadImage (ImageSelector which);
    // Any Intel HEX text, announced with `loadedLine`. The text is not copied: it must stay as it is
    // until the next load or the end of the connection.
    bool loadText (const void* text, std::size_t size, const juce::String& loadedLine);
    bool sendCommand (std::uint8_t code, std::uint16_t attempts, std::uint16_t delayMs);
    // Erases the unit; its answer starts programming the loaded image from its first record.
    bool startProgramming();

    // Set by the worker while the device is open and its loop runs; read without the lock.
    bool isConnected() const noexcept { return connected.load(); }

    ProgrammingEngine& getEngine() noexcept { return engine; }

    void timerCallback() override;
    void run() override;

    static constexpr int forwardIntervalMs = 50;
    static constexpr int stopWaitMs = 100;
    // How long the worker rests between reads while no request is armed or awaited.
    static constexpr int idleRestMs = 50;

private:
    // Declared first so it goes last: the worker has ended by then, and the port closes the device.
    std::unique_ptr<HidPort> port;
    ProgrammingEngine engine;
    StatusSink* log = nullptr;
    juce::ListenerList<EngineListener> listeners;
    std::vector<EngineEvent> taken;
    std::atomic<bool> connected { false };
    // The worker's wait between polls, ended early by a stop request or a request armed from outside.
    WorkerRest workerRest;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BootLoader)
};
