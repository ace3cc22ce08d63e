#pragma once

#include "cli/Console.h"

#include <string>
#include <vector>

// The command-line tool without its process: runs one command (arguments without the program
// name) on the calling thread (`program --all` adds a thread per unit), writing to `console`, and
// gives the exit status.
class CliApp final
{
public:
    static int run (const std::vector<std::string>& args, Console& console);
};
