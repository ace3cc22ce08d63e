/*
 * Turns session events, image checks, listed units and run outcomes into JSON objects and hands
 * them to the console as records if the lines are shown. The result object is built in one place
 * for both the record file and the output. In a batch, addOutcome() gathers the units' results,
 * which the final result line then carries, so they must be added before result() is called.
 */
#include "cli/JsonLines.h"

#include "cli/HostName.h"
#include "cli/SteadyClock.h"
#include "engine/ProductVersion.h"

#include <cmath>

namespace
{
// What the command line's records name their maker by; the host is asked once.
const RecordMaker& recordMaker()
{
    // Built on the first call and kept for the life of the process; initialising a local static is
    // thread-safe, so units on threads of their own may ask at once.
    static const RecordMaker maker { product::version(), hostName() };
    return maker;
}
} // namespace

JsonLines::JsonLines (Console& consoleToUse, bool linesShown, RecordFile* recordFile)
    : JsonLines (consoleToUse, linesShown, recordFile, steadyMilliseconds())
{}

JsonLines::JsonLines (Console& consoleToUse, bool linesShown, RecordFile* recordFile, double start)
    : console (consoleToUse),
      shown (linesShown),
      record (recordFile),
      startMs (start)
{}

// Record file and start time are shared, so times from different units can be compared; the unit's
// name, the outcomes and the batch mark start afresh.
JsonLines JsonLines::forUnit (Console& unitConsole) const
{
    return JsonLines (unitConsole, shown, record, startMs);
}

void JsonLines::setUnit (const std::string& path, const std::string& serial)
{
    unit = { path, serial };
}

// The cast drops the fraction: 1234.9 ms is written as 1234.
std::int64_t JsonLines::sinceStart() const
{
    return static_cast<std::int64_t> (steadyMilliseconds() - startMs);
}

JsonObject JsonLines::start (const char* name, bool withUnit) const
{
    return startLine (sinceStart(), name, withUnit ? &unit : nullptr);
}

void JsonLines::write (const JsonObject& object)
{
    if (shown)
        console.record (object.toString());
}

void JsonLines::event (const EngineEvent& event)
{
    using Kind = EngineEvent::Kind;
    // Returning here keeps the two verdicts from producing a line; their cases in the switch below
    // add no fields.
    if (! shown || event.kind == Kind::connectTimedOut || event.kind == Kind::stalled)
        return;
    auto object = start (eventName (event.kind), true);
    switch (event.kind)
    {
        case Kind::version:
            object.setNumber ("major", event.version.major);
            object.setNumber ("minor", event.version.minor);
            break;
        case Kind::progress:
            object.setNumber ("acknowledged", event.progress.acknowledged);
            object.setNumber ("total", event.progress.total);
            break;
        case Kind::noResponse:
            // "request" is a string when the code has a name and a number otherwise, so a reader
            // must accept both types.
            if (const char* name = requestName (event.requestCode))
                object.setString ("request", name);
            else
                object.setNumber ("request", event.requestCode);
            break;
        case Kind::openFailed: object.setString ("error", event.detail); break;
        case Kind::crc:
            object.setNumber ("high", event.crc.high);
            object.setNumber ("low", event.crc.low);
            break;
        case Kind::unknownAnswer: object.setNumber ("code", event.answerCode); break;
        case Kind::connected:
        case Kind::erased:
        case Kind::completed:
        case Kind::invalidImage:
        case Kind::rewindFailed:
        case Kind::unplugged:
        case Kind::connectTimedOut:
        case Kind::stalled: break;
    }
    write (object);
}

void JsonLines::imageChecked (const std::string& name, const ImageSummary& summary, const ImageIdentity& identity)
{
    for (const ImageFault& fault : summary.faults)
    {
        auto object = start ("fault", false);
        object.setString ("file", name);
        object.setNumber ("line", fault.line);
        object.setString ("kind", toWord (fault.kind));
        object.setString ("message", fault.message);
        write (object);
    }
    for (const ImageHint& hint : summary.hints)
    {
        auto object = start ("hint", false);
        object.setString ("kind", toWord (hint.kind));
        object.setString ("text", hint.text);
        write (object);
    }

    // Written after the faults and hints, so this line closes the report on an image. Its "faults"
    // comes from the summary's own count, not from the number of fault lines above.
    auto object = start ("image", false);
    object.setString ("file", name);
    object.setBool ("sound", summary.isSound());
    object.setNumber ("faults", summary.faultCount);
    object.setNumber ("lines", summary.lines);
    object.setNumber ("data_records", summary.dataRecords);
    object.setNumber ("extended_address_records", summary.extendedAddressRecords);
    object.setNumber ("end_of_file_records", summary.endOfFileRecords);
    object.setNumber ("data_bytes", static_cast<std::int64_t> (summary.dataBytes));
    JsonArray ranges;
    for (const AddressRange& range : summary.ranges)
        ranges.add (JsonObject().setNumber ("first", range.first).setNumber ("last", range.last));
    object.setArray ("ranges", ranges);
    object.setNumber ("requests", summary.programRequests);
    object.setNumber ("bytes", static_cast<std::int64_t> (identity.bytes));
    object.setString ("sha256", identity.sha256);
    write (object);
}

void JsonLines::unitListed (const std::string& path, const std::string& serial, const std::string& product)
{
    auto object = start ("unit", false);
    object.setString ("unit", path);
    object.setString ("serial", serial);
    object.setString ("product", product);
    write (object);
}

void JsonLines::addOutcome (const std::string& path, const std::string& serial, int status, const char* reason,
                            double ms)
{
    // Rounded to the nearest whole millisecond, halves away from zero: 1499.5 becomes 1500.
    outcomes.add (JsonObject()
                      .setString ("unit", path)
                      .setString ("serial", serial)
                      .setNumber ("status", status)
                      .setString ("reason", reason)
                      .setNumber ("ms", std::llround (ms)));
}

JsonObject JsonLines::resultObject (const Outcome& outcome) const
{
    const RunEnd end { outcome.code(), outcome.reason, outcome.message, outcome.unit, outcome.run };
    // Until a unit has been named, a null pointer is passed in place of an empty one.
    auto object = resultLine (sinceStart(), unit.name.empty() ? nullptr : &unit, end, recordMaker());
    // Depends on the batch mark, not on whether outcomes exist, so a batch that found nothing
    // still carries an empty array.
    if (batch)
        object.setArray ("units", outcomes);
    return object;
}

bool JsonLines::keepRecord (const Outcome& outcome)
{
    // Nothing to keep counts as success, so false means only that an append failed.
    if (record == nullptr || ! outcome.run)
        return true;
    const std::string line = resultObject (outcome).toString();
    std::string problem;
    if (record->append (line, problem))
        return true;
    // Goes out through error(), which writes even when the console carries records only. The line
    // follows in a call of its own, so on a unit's console it too starts with that unit's prefix.
    console.error ("The record of this unit could not be written to " + record->getPath() + ": " + problem
                   + ". Its line, to keep by hand:");
    console.error (line);
    return false;
}

void JsonLines::result (const Outcome& outcome)
{
    if (! shown)
        return;
    auto object = resultObject (outcome);
    // Added only here, not in resultObject(): the line put in the record file is built before the
    // append has succeeded or failed, so it cannot state the outcome. The flag must be set in the
    // outcome before this call. The time is also taken anew, so the two lines may differ in it.
    if (record != nullptr && outcome.run)
        object.setString ("record", outcome.recordMissing ? "missing" : "written");
    write (object);
}
