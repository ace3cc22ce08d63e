/*
 * Lets a missing record outrank the run's own result in the status.
 */
#include "cli/Outcome.h"

ExitCode Outcome::code() const noexcept
{
    return recordMissing ? ExitCode::recordMissing : runCode();
}

ExitCode Outcome::runCode() const noexcept
{
    return exitCodeOf (reason);
}
