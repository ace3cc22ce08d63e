#pragma once

#include "cli/Console.h"
#include "engine/core/StatusSink.h"

// The engine's status lines, printed one per line on the console's output.
class ConsoleLog final : public StatusSink
{
public:
    ConsoleLog (Console& console, bool echo);

    void addLine (const std::string& text) override;

private:
    Console& console;
    const bool echo;
};
