#include "cli/JsonLines.h"

#include <cmath>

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
            object->setProperty ("major", event.version.major);
            object->setProperty ("minor", event.version.minor);
            break;
        case Kind::progress:
            object->setProperty ("acknowledged", event.progress.acknowledged);
            object->setProperty ("total", event.progress.total);
            break;
        case Kind::noResponse:
            if (const char* name = requestName (event.requestCode))
                object->setProperty ("request", juce::String (name));
            else
                object->setProperty ("request", event.requestCode);
            break;
        case Kind::openFailed: object->setProperty ("error", juce::String::fromUTF8 (event.detail.c_str())); break;
        case Kind::crc:
            object->setProperty ("high", event.crc.high);
            object->setProperty ("low", event.crc.low);
            break;
        case Kind::unknownAnswer: object->setProperty ("code", event.answerCode); break;
        case Kind::connected:
        case Kind::erased:
        case Kind::completed:
        case Kind::invalidImage:
        case Kind::rewindFailed:
        case Kind::unplugged: break;
    }
    write (object);
}

void JsonLines::imageChecked (const std::string& name, const ImageSummary& summary)
{
    const juce::String file = juce::String::fromUTF8 (name.c_str());
    for (const ImageFault& fault : summary.faults)
    {
        auto object = start ("fault", false);
        object->setProperty ("file", file);
        object->setProperty ("line", static_cast<juce::int64> (fault.line));
        object->setProperty ("kind", juce::String (toWord (fault.kind)));
        object->setProperty ("message", juce::String::fromUTF8 (fault.message.c_str()));
        write (object);
    }
    for (const ImageHint& hint : summary.hints)
    {
        auto object = start ("hint", false);
        object->setProperty ("kind", juce::String (toWord (hint.kind)));
        object->setProperty ("text", juce::String::fromUTF8 (hint.text.c_str()));
        write (object);
    }

    auto object = start ("image", false);
    object->setProperty ("file", file);
    object->setProperty ("sound", summary.isSound());
    object->setProperty ("faults", static_cast<juce::int64> (summary.faultCount));
    object->setProperty ("lines", static_cast<juce::int64> (summary.lines));
    object->setProperty ("data_records", static_cast<juce::int64> (summary.dataRecords));
    object->setProperty ("extended_address_records", static_cast<juce::int64> (summary.extendedAddressRecords));
    object->setProperty ("end_of_file_records", static_cast<juce::int64> (summary.endOfFileRecords));
    object->setProperty ("data_bytes", static_cast<juce::int64> (summary.dataBytes));
    juce::Array<juce::var> ranges;
    for (const AddressRange& range : summary.ranges)
    {
        juce::DynamicObject::Ptr entry (new juce::DynamicObject());
        entry->setProperty ("first", static_cast<juce::int64> (range.first));
        entry->setProperty ("last", static_cast<juce::int64> (range.last));
        ranges.add (juce::var (entry.get()));
    }
    object->setProperty ("ranges", ranges);
    object->setProperty ("requests", static_cast<juce::int64> (summary.programRequests));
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

void JsonLines::addOutcome (const std::string& path, const std::string& serial, int status, const char* reason,
                            double ms)
{
    juce::DynamicObject::Ptr outcome (new juce::DynamicObject());
    outcome->setProperty ("unit", juce::String (path));
    outcome->setProperty ("serial", juce::String (serial));
    outcome->setProperty ("status", status);
    outcome->setProperty ("reason", juce::String (reason));
    outcome->setProperty ("ms", static_cast<juce::int64> (std::llround (ms)));
    outcomes.add (juce::var (outcome.get()));
}

void JsonLines::result (const Outcome& outcome)
{
    auto object = start ("result", ! unitPath.empty());
    object->setProperty ("status", toStatus (outcome.code()));
    object->setProperty ("reason", juce::String (reasonWord (outcome.reason)));
    object->setProperty ("message", juce::String::fromUTF8 (outcome.message.c_str()));
    if (outcome.unit)
    {
        object->setProperty ("unit_state", juce::String (stateWord (outcome.unit->state)));
        object->setProperty ("acknowledged", static_cast<juce::int64> (outcome.unit->acknowledged));
        object->setProperty ("total", static_cast<juce::int64> (outcome.unit->total));
    }
    if (batch)
        object->setProperty ("units", outcomes);
    write (object);
}
