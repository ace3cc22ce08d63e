#include "cli/OutcomeReport.h"

void OutcomeReport::write (const Outcome& outcome, Console& console, JsonLines* json)
{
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
