#pragma once

#include <string>
#include <vector>

enum class CliCommand
{
    help,
    list,
    version,
    program,
    check
};

struct CliOptions
{
    CliCommand command = CliCommand::help;
    std::string image; // "main", "front", "-" (standard input) or a file's path
    std::string path;
    std::string serial;
    double waitSeconds = 0.0;
    bool loop = false;
    bool all = false;  // every attached unit at once, each in a process of its own
    bool json = false; // one JSON object per line on stdout instead of the human lines
};

// Turns the arguments (without the program name) into options; on a mistake says what was wrong.
class CommandLine final
{
public:
    static bool parse (const std::vector<std::string>& args, CliOptions& options, std::string& error);
    static std::string helpText();
};
