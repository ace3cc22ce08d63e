#pragma once

#include <string>

// Where the engine's status lines go: the window's message log, or a console. Called on the
// message thread only. Lines are UTF-8.
class StatusSink
{
public:
    virtual ~StatusSink() = default;
    virtual void addLine (const std::string& text) = 0;
};
