#pragma once

#include "UnitState.h"

#include <cstddef>
#include <string>
#include <vector>

// What the simulated unit leaves behind for a person or a script to look at.
namespace simunit::files
{

// records[from..] as Intel HEX lines, ":" and lower-case hex, each ended by CR LF.
bool writeHexText (const std::string& path, const std::vector<ReceivedRecord>& records, std::size_t from);

// One key=value line per fact of `snapshot`; with `device`, the facts of the device at `devicePath`
// stand for the whole system's, all but the library's own.
bool writeSummaryText (const std::string& path, const Snapshot& snapshot, const DeviceSeen* device,
                       const std::string& devicePath);

// requests, records, records_in_run and eof_received as key=value lines. Written to a temporary
// file beside `path` and renamed over it, so a reader never sees half a file.
bool writeProgressText (const std::string& path, const Snapshot& snapshot);

} // namespace simunit::files
