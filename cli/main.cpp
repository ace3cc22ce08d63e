#include "cli/CliApp.h"
#include "cli/process/InterruptFlag.h"
#include "cli/process/ProcessStreams.h"
#include "hid/HidLibrary.h"

#include <iostream>

namespace
{
// The command-line face of the updater: the core's session driven on the tool's own threads, with
// no window framework at all, so it runs without a display.
int runTool (const std::vector<std::string>& args)
{
    // Ends the HID library on the way out, if a device search left it started.
    const HidLibrary hidLibrary;
    InterruptFlag::installHandler();
    const ProcessStreams streams;

    Console console (std::cout, std::cerr, streams.outputIsTerminal());
    return CliApp::run (args, console);
}
} // namespace

#if defined(_WIN32)
// Linked with -municode: the C runtime splits the command line into UTF-16 arguments, so file names
// and device paths in any language arrive whole.
int wmain (int argc, wchar_t** argv)
{
    return runTool (ProcessStreams::utf8Arguments (argc, argv));
}
#else
int main (int argc, char** argv)
{
    return runTool (std::vector<std::string> (argv + 1, argv + argc));
}
#endif
