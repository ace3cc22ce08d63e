#include "cli/JsonLines.h"

JsonLines::JsonLines (Console& consoleToUse)
    : console (consoleToUse),
      startMs (juce::Time::getMillisecondCounterHiRes())
{}

void JsonLines::setUnit (const std::string& path, const std::string& serial)
{
    unitPath = path;
    unitSerial = serial;
}

juce::DynamicObject::Ptr JsonLines::start (const char* name, bool withUnit) const
{
    juce::DynamicObject::Ptr object (new juce::DynamicObject());
    object->setProperty ("t", static_cast<juce::int64> (juce::Time::getMillisecondCounterHiRes() - startMs));
    object->setProperty ("event", juce::String (name));
    if (withUnit)
    {
        object->setProperty ("unit", juce::String (unitPath));
        object->setProperty ("serial", juce::String (unitSerial));
    }
    return object;
}

void JsonLines::write (const juce::DynamicObject::Ptr& object)
{
    console.record (juce::JSON::toString (juce::var (object.get()), true).toStdString());
}

void JsonLines::event (const EngineEvent& event)
{
    using Kind = EngineEvent::Kind;
    auto object = start (eventName (event.kind), true);
    switch (event.kind)
    {
        case Kind::version:
            object->setProperty ("major", event.first);
            object->setProperty ("minor", event.second);
            break;
        case Kind::progress:
            object->setProperty ("acknowledged", event.first);
            object->setProperty ("total", event.second);
            break;
        case Kind::noResponse: object->setProperty ("request", event.first); break;
        case Kind::crc:
            object->setProperty ("high", event.first);
            object->setProperty ("low", event.second);
            break;
        case Kind::unknownAnswer: object->setProperty ("code", event.first); break;
        case Kind::connected:
        case Kind::erased:
        case Kind::completed:
        case Kind::invalidImage:
        case Kind::rewindFailed: break;
    }
    write (object);
}

void JsonLines::unitListed (const std::string& path, const std::string& serial, const std::string& product)
{
    auto object = start ("unit", false);
    object->setProperty ("unit", juce::String (path));
    object->setProperty ("serial", juce::String (serial));
    object->setProperty ("product", juce::String (product));
    write (object);
}

void JsonLines::forward (const std::string& line)
{
    juce::var parsed;
    if (! juce::JSON::parse (juce::String::fromUTF8 (line.c_str()), parsed).wasOk())
        return;
    auto* object = parsed.getDynamicObject();
    if (object == nullptr)
        return;
    object->setProperty ("t", static_cast<juce::int64> (juce::Time::getMillisecondCounterHiRes() - startMs));
    write (object);
}

void JsonLines::addOutcome (const std::string& path, const std::string& serial, int status, double seconds)
{
    juce::DynamicObject::Ptr outcome (new juce::DynamicObject());
    outcome->setProperty ("unit", juce::String (path));
    outcome->setProperty ("serial", juce::String (serial));
    outcome->setProperty ("status", status);
    outcome->setProperty ("seconds", std::round (seconds * 10.0) / 10.0);
    outcomes.add (juce::var (outcome.get()));
}

void JsonLines::result (int status)
{
    auto object = start ("result", ! unitPath.empty());
    object->setProperty ("status", status);
    if (! outcomes.isEmpty())
        object->setProperty ("units", outcomes);
    write (object);
}
