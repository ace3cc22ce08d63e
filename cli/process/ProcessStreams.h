#pragma once

#include <string>
#include <vector>

// The process's standard streams set up for the tool, and put back as they were when it ends:
// standard input read as bytes (an image may come through it), output in UTF-8 where the console
// allows it, and whether standard output is a console or terminal, where the progress bar goes.
// ProcessStreamsPosix.cpp and ProcessStreamsWin.cpp hold each platform's half.
class ProcessStreams final
{
public:
    ProcessStreams();
    ~ProcessStreams();
    ProcessStreams (const ProcessStreams&) = delete;
    ProcessStreams& operator= (const ProcessStreams&) = delete;

    bool outputIsTerminal() const noexcept { return terminal; }

#if defined(_WIN32)
    // The arguments wmain() receives after the program's name, in UTF-8 as on every other platform.
    static std::vector<std::string> utf8Arguments (int argc, const wchar_t* const* argv);
#endif

private:
    bool terminal = false;
    unsigned int previousCodePage = 0;
};
