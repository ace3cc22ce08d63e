#include "cli/CliApp.h"

#include "cli/CommandLine.h"
#include "cli/ExitCode.h"
#include "cli/InterruptFlag.h"
#include "cli/UnitChooser.h"
#include "cli/UnitFinder.h"
#include "cli/UnitSession.h"
#include "engine/StatusText.h"

#include <juce_core/juce_core.h>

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

ExitCode programOne (ImageSelector image, const DeviceSelector& selector, Console& console, JsonLines* json)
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
        const ExitCode code = programOne (options.image, selector, console, json);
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
        case CliCommand::help:
            console.line (CommandLine::helpText());
            break;
        case CliCommand::list:
            code = listUnits (console, json.get());
            break;
        case CliCommand::version:
            code = printVersion (options, console, json.get());
            break;
        case CliCommand::program:
            code = programUnits (options, console, json.get());
            break;
    }

    if (code == ExitCode::interrupted)
        console.error ("Interrupted");
    if (json != nullptr)
        json->result (toStatus (code));
    return toStatus (code);
}
