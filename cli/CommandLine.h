#pragma once

#include <string>
#include <vector>

enum class CliCommand
{
    help,
    list,
    version,
    program,
    check,
    toolVersion // --version: the tool's own version, not a unit's
};

struct CliOptions
{
    CliCommand command = CliCommand::help;
    CliCommand helpFor = CliCommand::help; // with help: the command to describe; help itself for the whole usage
    std::string image;                     // "main", "front", "-" (standard input) or a file's path
    std::string path;
    std::string serial;
    double waitSeconds = 0.0;
    bool loop = false;
    bool all = false;   // every attached unit at once, each in a process of its own
    bool json = false;  // one JSON object per line on stdout instead of the human lines
    std::string record; // --record: the file each unit's result line is appended to
};

// The commands and their options, declared once in CommandLine.cpp: parsing, the usage errors and
// the help texts all come from that table.
class CommandLine final
{
public:
    // Turns the arguments (without the program name) into options; on a mistake says what was wrong.
    // A mistake still leaves options.json set when --json was among the arguments, so the error can
    // be reported the way the caller asked for.
    static bool parse (const std::vector<std::string>& args, CliOptions& options, std::string& error);

    // The whole usage, or for one command its synopsis, what it does and its options.
    static std::string helpText (CliCommand command = CliCommand::help);

    // "bootloader-cli " and the product's version.
    static std::string versionText();
};
