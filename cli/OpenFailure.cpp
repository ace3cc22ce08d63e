/*
 * Turns the HID library's reason for a failed open into the line and the advice a person reads.
 * The advice depends on whether access was refused, which is judged by the reason's English text
 * first and, off Windows, by the rights on the device node. Nothing is kept between calls, so the
 * node is judged as it stands when asked.
 */
#include "cli/OpenFailure.h"

#if ! defined(_WIN32)
 #include <cerrno>
 #include <unistd.h>
#endif

namespace
{
bool contains (const std::string& text, const char* part)
{
    return text.find (part) != std::string::npos;
}
} // namespace

std::string OpenFailure::message (const std::string& path, const std::string& libraryReason)
{
    // The library says "Success" when the open failed in a step that set no error of its own.
    const bool noReason = libraryReason.empty() || libraryReason == "Success";
    // Path "/dev/hidraw0" with reason "Success" gives "Cannot open the unit at /dev/hidraw0: the
    // HID library gave no reason".
    return "Cannot open the unit at " + (path.empty() ? std::string ("its path") : path) + ": "
           + (noReason ? std::string ("the HID library gave no reason") : libraryReason);
}

// The errno test must stay behind the failed access(), which is what sets it. EACCES alone counts,
// so a node that has vanished (ENOENT) is no permission problem. access() judges by the real user,
// not the effective one.
bool OpenFailure::isPermissionProblem ([[maybe_unused]] const std::string& path, const std::string& libraryReason)
{
    if (contains (libraryReason, "Permission denied") || contains (libraryReason, "Access is denied"))
        return true;
#if ! defined(_WIN32)
    // The library's text may come in the user's language; the node's access rights do not.
    if (path.rfind ("/dev/", 0) == 0 && ::access (path.c_str(), R_OK | W_OK) != 0 && errno == EACCES)
        return true;
#endif
    return false;
}

std::vector<std::string> OpenFailure::advice (const std::string& path, const std::string& libraryReason)
{
    if (! isPermissionProblem (path, libraryReason))
        return { "Close any other program that uses the unit, unplug it and plug it in again." };
#if defined(_WIN32)
    return { "Windows refused access to the unit: close any other program that uses it, unplug it and plug it "
             "in again." };
#else
    return { "You may not open " + path + ": only root may, unless a udev rule gives it to you.",
             "With the bootloader package installed, its rule (/usr/lib/udev/rules.d/70-bootloader.rules) gives the "
             "unit to the user logged in at the machine: unplug the unit and plug it in again.",
             "Without the package, install the rule from the source tree: sudo cp packaging/70-bootloader.rules "
             "/etc/udev/rules.d/ && sudo udevadm control --reload-rules, then re-plug the unit.",
             "Over SSH the rule does not apply: run the tool as root, or add a rule of your own that gives the node "
             "to a group you belong to (see 'Troubleshooting' in docs/using.md)." };
#endif
}
