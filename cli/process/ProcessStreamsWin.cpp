#include "cli/process/ProcessStreams.h"

#include <windows.h>

#include <cstdio>
#include <fcntl.h>
#include <io.h>

namespace
{
std::string narrow (const wchar_t* text)
{
    const int size = ::WideCharToMultiByte (CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1)
        return {};
    std::string utf8 (static_cast<std::size_t> (size), '\0');
    ::WideCharToMultiByte (CP_UTF8, 0, text, -1, utf8.data(), size, nullptr, nullptr);
    utf8.pop_back(); // the terminating zero
    return utf8;
}

// The bar redraws itself with "\r" and an erase-line sequence, which a console understands only
// with virtual terminal processing (Windows 10 and later); without it there is no bar.
bool showsBar (HANDLE output)
{
    DWORD mode = 0;
    if (! ::GetConsoleMode (output, &mode))
        return false;
    return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0
           || ::SetConsoleMode (output, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}
} // namespace

ProcessStreams::ProcessStreams()
{
    // An image read from standard input is bytes: no "\r\n" turned into "\n", no end at a Ctrl-Z.
    ::_setmode (::_fileno (stdin), _O_BINARY);

    // _isatty also says yes for NUL, which has no console mode: showsBar tells them apart.
    if (::_isatty (::_fileno (stdout)) == 0)
        return;
    const HANDLE output = ::GetStdHandle (STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (! ::GetConsoleMode (output, &mode))
        return;
    // The tool writes UTF-8 (serial numbers, file names); the console's own code page may be another.
    previousCodePage = ::GetConsoleOutputCP();
    if (previousCodePage == CP_UTF8 || ! ::SetConsoleOutputCP (CP_UTF8))
        previousCodePage = 0;
    terminal = showsBar (output);
}

ProcessStreams::~ProcessStreams()
{
    // The code page belongs to the console, which outlives the tool.
    if (previousCodePage != 0)
        ::SetConsoleOutputCP (previousCodePage);
}

std::vector<std::string> ProcessStreams::utf8Arguments (int argc, const wchar_t* const* argv)
{
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.push_back (narrow (argv[i]));
    return args;
}
