/*
 * Builds the opening that JSON lines share and, on top of it, the line that tells how a command or
 * run ended. resultLine starts from startLine's object, adds the outcome, then adds unit progress
 * and run details when RunEnd holds them. An absent optional leaves its keys out altogether, so a
 * reader must test whether they are present.
 */
#include "engine/core/ResultLine.h"

#include "engine/core/UtcTime.h"

#include <cmath>

namespace
{
// What identifies a unit's run in its result: the image, the boot loader, when, from where, by what.
void addRun (JsonObject& object, const RunRecord& run, const RecordMaker& maker)
{
    object.setObject ("image", JsonObject()
                                   .setString ("name", run.image.name)
                                   .setNumber ("bytes", static_cast<std::int64_t> (run.image.bytes))
                                   .setNumber ("data_records", run.image.dataRecords)
                                   .setString ("sha256", run.image.sha256));
    // Joined as text, so major 1 and minor 10 stay "1.10", which a JSON number would shorten to
    // 1.1.
    if (run.bootLoaderVersion)
        object.setString ("boot_loader_version", std::to_string (run.bootLoaderVersion->major) + "."
                                                     + std::to_string (run.bootLoaderVersion->minor));
    object.setString ("started", utcText (run.startedUtcMs));
    object.setString ("ended", utcText (run.endedUtcMs));
    // Rounded to whole milliseconds, halves away from zero: 1234.5 gives 1235. It is passed in
    // separately, so it need not equal the ended time minus the started one.
    object.setNumber ("duration_ms", std::llround (run.durationMs));
    object.setNumber ("repeated_requests", run.repeatedRequests);
    object.setString ("tool_version", maker.toolVersion);
    object.setString ("host", maker.host);
}
} // namespace

JsonObject startLine (std::int64_t t, const char* event, const UnitName* unit)
{
    JsonObject object;
    object.setNumber ("t", t);
    object.setString ("event", event);
    if (unit != nullptr)
    {
        object.setString ("unit", unit->name);
        object.setString ("serial", unit->serial);
    }
    return object;
}

JsonObject resultLine (std::int64_t t, const UnitName* unit, const RunEnd& end, const RecordMaker& maker)
{
    auto object = startLine (t, "result", unit);
    object.setNumber ("status", toStatus (end.status));
    object.setString ("reason", reasonWord (end.reason));
    object.setString ("message", end.message);
    if (end.unitProgress)
    {
        object.setString ("unit_state", stateWord (end.unitProgress->state));
        object.setNumber ("acknowledged", end.unitProgress->acknowledged);
        object.setNumber ("total", end.unitProgress->total);
    }
    if (end.run)
        addRun (object, *end.run, maker);
    return object;
}
