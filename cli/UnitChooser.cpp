/*
 * Finds the unit a command works on, by path, serial number or neither, and words the failure when
 * there is none. choose() polls the list until a unit matches, the time is up or Ctrl-C is
 * pressed, and fills in `chosen` and `selector` on success alone. waitUntilGone() polls the same
 * list for the opposite. The polls are spaced by a time stamp, because the wait may ask its
 * condition far more often than the units should be listed.
 */
#include "cli/UnitChooser.h"

#include "cli/InterruptibleWait.h"
#include "cli/SteadyClock.h"
#include "engine/core/UsbIds.h"

#include <cstdio>

UnitChooser::UnitChooser (const std::string& pathWanted, const std::string& serialWanted, Console& consoleToUse)
    : path (pathWanted),
      serial (serialWanted),
      console (consoleToUse)
{}

std::vector<UnitListing> UnitChooser::matching() const
{
    std::vector<UnitListing> found;
    // An empty wish fits every unit; where both path and serial number are given, both have to
    // match.
    for (const UnitListing& unit : UnitFinder::list())
        if ((path.empty() || unit.path == path) && (serial.empty() || unit.serialNumber == serial))
            found.push_back (unit);
    return found;
}

Outcome UnitChooser::noUnitFound (const std::string& what, int waitedMs, Console& console, Retry retry)
{
    // These hints go to the console at once, while the failure itself is returned for the caller
    // to report.
    for (const UnitListing& other : UnitFinder::listOthersOfVendor())
    {
        console.error ("Attached but not in its boot loader: " + other.path + " (USB " + usbids::text (other.productId)
                       + (other.product.empty() ? std::string() : ", " + other.product)
                       + "); start the unit in its boot-loader mode");
    }
    std::string after;
    // A wait is reported by its length, 2500 ms as "; waited 2.5 s"; without one the text suggests
    // what to try next, depending on `retry`.
    if (waitedMs > 0)
    {
        char waited[32];
        std::snprintf (waited, sizeof (waited), "%.1f s", waitedMs / 1000.0);
        after = std::string ("; waited ") + waited;
    }
    else
        after = retry == Retry::withWait ? "; give --wait SECONDS to wait for one"
                                         : "; attach one in its boot-loader mode, then list again";
    return Outcome::failed (Reason::noUnit, "No unit found" + what + " (USB " + usbids::text() + after + ")");
}

Outcome UnitChooser::choose (int waitMs, UnitListing& chosen, DeviceSelector& selector)
{
    std::vector<UnitListing> found;
    double nextPoll = 0;
    const double startedAt = steadyMilliseconds();
    // Polled between short sleeps, so Ctrl-C is noticed within one.
    const auto anyFound = [&] {
        const double now = steadyMilliseconds();
        // Between polls the answer is no and `found` keeps the last listing.
        if (now < nextPoll)
            return false;
        nextPoll = now + pollIntervalMs;
        found = matching();
        return ! found.empty();
    };
    const auto result = InterruptibleWait::until (anyFound, waitMs);

    // Has to be handled before the list is used, since `found` may be empty after Ctrl-C.
    if (result == InterruptibleWait::Result::interrupted)
        return Outcome::failed (Reason::interrupted, "Interrupted");
    if (result == InterruptibleWait::Result::timedOut)
    {
        // One last look: the deadline may have passed between two polls.
        found = matching();
        // A unit found by this last look goes on below as if the wait had succeeded. Where both
        // path and serial number were wanted, the message names the path.
        if (found.empty())
            return noUnitFound (path.empty() && serial.empty()
                                    ? std::string()
                                    : " with " + (path.empty() ? "serial number " + serial : "path " + path),
                                static_cast<int> (steadyMilliseconds() - startedAt), console);
    }

    // True when the user named no unit. With several attached, the first is then taken only on a
    // terminal, where the line below tells a person which one; otherwise the choice is refused.
    const bool picked = path.empty() && serial.empty();
    if (found.size() > 1 && picked && ! console.isTerminal())
        return Outcome::failed (Reason::severalUnits, "Several units are attached; choose one with --path or "
                                                      "--serial (see 'bootloader-cli list')");

    // `found` holds at least one unit here, as each way of finding none has returned above.
    chosen = found.front();
    if (picked)
        console.error ("Using unit " + chosen.path
                       + (chosen.serialNumber.empty() ? std::string() : " (serial " + chosen.serialNumber + ")")
                       + (found.size() > 1 ? ", the first of " + std::to_string (found.size()) + " attached" : ""));
    selector = DeviceSelector {};
    // Without a choice the connection opens the first unit listed itself, exactly as the window does.
    selector.path = path;
    // The selector carries the wishes as given, not what was found: with just a serial number
    // wanted, its path stays empty although `chosen` has one.
    selector.serialNumber = serial;
    return Outcome::done();
}

// Goes by path alone, so a different unit at the same path counts as still there. With no time
// limit, false means that Ctrl-C ended the wait.
bool UnitChooser::waitUntilGone (const UnitListing& unit)
{
    double nextPoll = 0;
    const auto gone = [&] {
        const double now = steadyMilliseconds();
        if (now < nextPoll)
            return false;
        nextPoll = now + pollIntervalMs;
        for (const UnitListing& listed : UnitFinder::list())
            if (listed.path == unit.path)
                return false;
        return true;
    };
    return InterruptibleWait::until (gone, -1) == InterruptibleWait::Result::done;
}
