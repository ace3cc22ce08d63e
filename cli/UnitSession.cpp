#include "cli/UnitSession.h"

#include "cli/MessagePump.h"

namespace
{
const juce::String noResponse = "There was no response from device";
const juce::String completed = "Programming completed. Verification passed successfully.";
const juce::String versionPrefix = "Bootloader Firmware Version: ";

ExitCode fromPump (MessagePump::Result result, ExitCode otherwise)
{
    return result == MessagePump::Result::interrupted ? ExitCode::interrupted : otherwise;
}
} // namespace

UnitSession::UnitSession (const DeviceSelector& target, Console& consoleToUse, bool echoLines)
    : console (consoleToUse),
      log (consoleToUse, echoLines),
      bootLoader (std::make_unique<BootLoader> (target))
{
    bootLoader->setLog (&log);
}

UnitSession::~UnitSession()
{
    bootLoader.reset();
    console.endProgress();
}

ExitCode UnitSession::connect()
{
    const auto result = MessagePump::runUntil ([this] { return bootLoader->isConnected(); },
                                               connectTicks * connectTickMs);
    if (result == MessagePump::Result::done)
        return ExitCode::ok;
    if (result == MessagePump::Result::timedOut)
        console.error ("Unable to connect, please check USB connection");
    return fromPump (result, ExitCode::noUnit);
}

bool UnitSession::finished (ExitCode& code) const
{
    if (log.contains (completed))
        code = ExitCode::ok;
    else if (log.contains (noResponse))
        code = ExitCode::noResponse;
    else if (log.contains ("Not a valid hex file.") || log.contains ("Error in resetting the file pointer"))
        code = ExitCode::invalidImage;
    else
        return false;
    return true;
}

ExitCode UnitSession::awaitVersion (juce::String& versionLine)
{
    // No time limit of our own: the request's retries end in the no-response line.
    const auto result = MessagePump::runUntil ([this] {
        return log.firstStartingWith (versionPrefix).isNotEmpty() || log.contains (noResponse);
    }, -1);
    if (result == MessagePump::Result::interrupted)
        return ExitCode::interrupted;
    versionLine = log.firstStartingWith (versionPrefix);
    return versionLine.isNotEmpty() ? ExitCode::ok : ExitCode::noResponse;
}

ExitCode UnitSession::program (ImageSelector image)
{
    if (! bootLoader->loadImage (image))
        return ExitCode::invalidImage;
    return programLoaded();
}

ExitCode UnitSession::programLoaded()
{
    log.addLine ("Programming...");
    bootLoader->sendCommand (eraseFlash, 3, 5000);

    auto& engine = bootLoader->getEngine();
    ExitCode code = ExitCode::ok;
    const auto result = MessagePump::runUntil ([&] { return finished (code); }, -1, [&] {
        // Before the erase answer the reader still stands at the end of the freshly loaded image.
        if (log.contains ("Flash Erased"))
            console.progress (engine.getCurrentLine(), engine.getTotalLines());
    });
    console.endProgress();
    return result == MessagePump::Result::interrupted ? ExitCode::interrupted : code;
}
