#pragma once

#include <string>
#include <vector>

// Words for a unit that is listed but cannot be opened: the cause as the system gives it, and for a
// permission problem (the usual one on Linux without the udev rule) what to do about it.
class OpenFailure final
{
public:
    // "Cannot open the unit at PATH: REASON".
    static std::string message (const std::string& path, const std::string& libraryReason);
    // Further lines for people; empty when there is nothing useful to add.
    static std::vector<std::string> advice (const std::string& path, const std::string& libraryReason);

    static bool isPermissionProblem (const std::string& path, const std::string& libraryReason);
};
