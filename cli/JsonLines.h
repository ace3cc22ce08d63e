#pragma once

#include "cli/Console.h"
#include "engine/EngineEvent.h"

#include <juce_core/juce_core.h>

#include <string>

// The --json output: one object per line, each with "t" (milliseconds since the tool started),
// "event", and where a unit is concerned its "unit" (device path) and "serial"; written with the
// framework's JSON writer, so strings are escaped as JSON requires.
class JsonLines final
{
public:
    explicit JsonLines (Console& console);

    // The unit the following events belong to.
    void setUnit (const std::string& path, const std::string& serial);

    void event (const EngineEvent& event);
    void unitListed (const std::string& path, const std::string& serial, const std::string& product);
    // The last line of a run.
    void result (int status);

private:
    juce::DynamicObject::Ptr start (const char* name, bool withUnit) const;
    void write (const juce::DynamicObject::Ptr& object);

    Console& console;
    const double startMs;
    std::string unitPath;
    std::string unitSerial;
};
