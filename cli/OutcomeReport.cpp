/*
 * Tries the record first, since a failure there changes the outcome that the result line reports.
 */
#include "cli/OutcomeReport.h"

void OutcomeReport::write (Outcome& outcome, Console& console, JsonLines* json)
{
    // An outcome already marked is not offered for keeping again.
    if (json != nullptr && ! outcome.recordMissing && ! json->keepRecord (outcome))
        outcome.recordMissing = true;
    if (! outcome.ok())
    {
        if (! outcome.shown)
            console.error (outcome.message);
        if (outcome.unit)
            console.error (describeState (*outcome.unit));
    }
    if (json != nullptr)
        json->result (outcome);
}
