#pragma once

#include "engine/BuiltInImages.h"

#include <string>
#include <vector>

enum class CliCommand
{
    help,
    list,
    version,
    program
};

struct CliOptions
{
    CliCommand command = CliCommand::help;
    ImageSelector image = ImageSelector::main;
    std::string path;
    std::string serial;
    double waitSeconds = 0.0;
    bool loop = false;
    bool json = false; // one JSON object per line on stdout instead of the human lines
};

// Turns the arguments (without the program name) into options; on a mistake says what was wrong.
class CommandLine final
{
public:
    static bool parse (const std::vector<std::string>& args, CliOptions& options, std::string& error);
    static std::string helpText();
};
