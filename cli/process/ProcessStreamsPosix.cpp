#include "cli/process/ProcessStreams.h"

#include <unistd.h>

// Bytes are bytes and the terminal takes UTF-8 as it is: only the terminal is asked about.
ProcessStreams::ProcessStreams()
    : terminal (::isatty (STDOUT_FILENO) == 1)
{}

ProcessStreams::~ProcessStreams() = default;
