#include "cli/CliApp.h"

#include "cli/CommandLine.h"
#include "cli/ExitCode.h"
#include "cli/InterruptFlag.h"
#include "cli/UnitBatch.h"
#include "cli/UnitChooser.h"
#include "cli/UnitFinder.h"
#include "cli/UnitSession.h"
#include "engine/StatusText.h"

#include <juce_core/juce_core.h>

#include <cstdio>
#include <memory>

namespace
{
std::string narrow (const std::wstring& text)
{
    return juce::String (text.c_str()).toStdString();
}

int waitMsFor (const CliOptions& options)
{
    return static_cast<int> (options.waitSeconds * 1000.0 + 0.5);
}

ExitCode listUnits (Console& console, JsonLines* json)
{
    const auto units = UnitFinder::list();
    for (const UnitListing& unit : units)
    {
        console.line (unit.path + "\t" + narrow (unit.serialNumber) + "\t" + narrow (unit.product));
        if (json != nullptr)
            json->unitListed (unit.path, narrow (unit.serialNumber), narrow (unit.product));
    }
    if (units.empty())
        console.error ("No unit found");
    return units.empty() ? ExitCode::noUnit : ExitCode::ok;
}

ExitCode printVersion (const CliOptions& options, Console& console, JsonLines* json)
{
    UnitChooser chooser (options.path, options.serial, console);
    UnitListing unit;
    DeviceSelector selector;
    const ExitCode chosen = chooser.choose (waitMsFor (options), unit, selector);
    if (chosen != ExitCode::ok)
        return chosen;

    if (json != nullptr)
        json->setUnit (unit.path, narrow (unit.serialNumber));
    UnitSession session (selector, console, false);
    session.reportTo (json);
    ExitCode code = session.connect();
    juce::String versionLine;
    if (code == ExitCode::ok)
        code = session.awaitVersion (versionLine);
    if (code == ExitCode::ok)
        console.line (versionLine.toStdString());
    else if (code == ExitCode::noResponse && ! session.hasStalled())
        console.error (statustext::noResponse);
    return code;
}

std::string hex32 (std::uint32_t value)
{
    char text[16];
    std::snprintf (text, sizeof (text), "0x%08X", value);
    return text;
}

// What `check` prints for a sound image.
void printSummary (const CliImage& image, Console& console)
{
    const ImageSummary& summary = image.getSummary();
    console.line (image.getName() + ": a sound image");
    console.line ("  lines            " + std::to_string (summary.lines));
    console.line ("  records          " + std::to_string (summary.dataRecords) + " data (00), "
                  + std::to_string (summary.extendedAddressRecords) + " extended linear address (04), "
                  + std::to_string (summary.endOfFileRecords) + " end of file (01)");
    console.line ("  data bytes       " + std::to_string (summary.dataBytes));
    console.line ("  address ranges   " + std::to_string (summary.ranges.size()));
    constexpr std::size_t rangesShown = 10;
    for (std::size_t i = 0; i < summary.ranges.size() && i < rangesShown; ++i)
    {
        const AddressRange& range = summary.ranges[i];
        console.line ("    " + hex32 (range.first) + ".." + hex32 (range.last) + "  "
                      + std::to_string (std::uint64_t { range.last } - range.first + 1) + " bytes");
    }
    if (summary.ranges.size() > rangesShown)
        console.line ("    and " + std::to_string (summary.ranges.size() - rangesShown) + " more");
    console.line ("  requests         " + std::to_string (summary.programRequests)
                  + " program requests (two records each), after the erase request");
}

ExitCode checkImage (const CliOptions& options, Console& console)
{
    CliImage image;
    ExitCode code = image.open (options.image, console);
    if (code == ExitCode::ok)
        code = image.check (console);
    if (code == ExitCode::ok)
        printSummary (image, console);
    return code;
}

ExitCode programOne (const CliImage& image, const DeviceSelector& selector, Console& console, JsonLines* json)
{
    UnitSession session (selector, console, true);
    session.reportTo (json);
    ExitCode code = session.connect();
    juce::String versionLine;
    // The version answer comes first, as in the window: its request must not be overwritten.
    if (code == ExitCode::ok)
        code = session.awaitVersion (versionLine);
    if (code == ExitCode::ok)
        code = session.program (image);
    return code;
}

ExitCode programUnits (const CliOptions& options, Console& console, JsonLines* json)
{
    // A file is read and judged before any unit is opened: a broken one never reaches a unit.
    CliImage image;
    ExitCode opened = image.open (options.image, console);
    if (opened == ExitCode::ok && ! image.getBuiltIn())
        opened = image.check (console);
    if (opened != ExitCode::ok)
        return opened;

    if (options.all)
    {
        const auto program = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
        return UnitBatch (options, image, program.getFullPathName().toStdString(), console, json).run();
    }

    UnitChooser chooser (options.path, options.serial, console);
    for (int done = 0;; ++done)
    {
        UnitListing unit;
        DeviceSelector selector;
        // After the first unit the next one may take as long as the operator needs.
        const ExitCode chosen = chooser.choose (done == 0 ? waitMsFor (options) : -1, unit, selector);
        if (chosen == ExitCode::interrupted && done > 0)
        {
            console.line ("Stopped after " + std::to_string (done) + (done == 1 ? " unit" : " units"));
            return ExitCode::ok;
        }
        if (chosen != ExitCode::ok)
            return chosen;

        if (json != nullptr)
            json->setUnit (unit.path, narrow (unit.serialNumber));
        const ExitCode code = programOne (image, selector, console, json);
        if (code != ExitCode::ok)
            return code;
        if (! options.loop)
            return code;

        console.line ("Unit " + std::to_string (done + 1) + " programmed: " + unit.path + " "
                      + narrow (unit.serialNumber) + "; waiting for the next unit");
        if (! chooser.waitUntilGone (unit))
        {
            console.line ("Stopped after " + std::to_string (done + 1) + (done == 0 ? " unit" : " units"));
            return ExitCode::ok;
        }
    }
}
} // namespace

int CliApp::run (const std::vector<std::string>& args, Console& console)
{
    CliOptions options;
    std::string problem;
    if (! CommandLine::parse (args, options, problem))
    {
        console.error ("bootloader-cli: " + problem);
        console.error (CommandLine::helpText());
        return toStatus (ExitCode::usage);
    }

    std::unique_ptr<JsonLines> json;
    if (options.json)
    {
        console.setRecordsOnly (true);
        json = std::make_unique<JsonLines> (console);
    }

    ExitCode code = ExitCode::ok;
    switch (options.command)
    {
        case CliCommand::help: console.line (CommandLine::helpText (options.helpFor)); break;
        case CliCommand::toolVersion: console.line (CommandLine::versionText()); break;
        case CliCommand::list: code = listUnits (console, json.get()); break;
        case CliCommand::version: code = printVersion (options, console, json.get()); break;
        case CliCommand::program: code = programUnits (options, console, json.get()); break;
        case CliCommand::check: code = checkImage (options, console); break;
    }

    if (code == ExitCode::interrupted)
        console.error ("Interrupted");
    if (json != nullptr)
        json->result (toStatus (code));
    return toStatus (code);
}
