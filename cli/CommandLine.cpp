#include "cli/CommandLine.h"

#include <cstdlib>

namespace
{
bool parseSeconds (const std::string& text, double& seconds)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    const double value = std::strtod (text.c_str(), &end);
    if (end == nullptr || *end != '\0' || ! (value >= 0.0) || value > 86400.0)
        return false;
    seconds = value;
    return true;
}
} // namespace

bool CommandLine::parse (const std::vector<std::string>& args, CliOptions& options, std::string& error)
{
    options = CliOptions {};
    if (args.empty())
    {
        error = "no command given";
        return false;
    }

    const std::string& command = args[0];
    std::size_t next = 1;
    if (command == "--help" || command == "-h" || command == "help")
        options.command = CliCommand::help;
    else if (command == "list")
        options.command = CliCommand::list;
    else if (command == "version")
        options.command = CliCommand::version;
    else if (command == "program" || command == "check")
    {
        options.command = command == "program" ? CliCommand::program : CliCommand::check;
        if (args.size() < 2 || args[1].empty() || (args[1].rfind ("--", 0) == 0))
        {
            error = command + " needs the image: main, front or a file";
            return false;
        }
        options.image = args[1];
        next = 2;
    }
    else
    {
        error = "unknown command '" + command + "'";
        return false;
    }

    const bool takesUnit = options.command == CliCommand::version || options.command == CliCommand::program;
    for (std::size_t i = next; i < args.size(); ++i)
    {
        const std::string& arg = args[i];
        const bool hasValue = i + 1 < args.size();
        if (takesUnit && (arg == "--path" || arg == "--serial") && hasValue)
        {
            if (! options.path.empty() || ! options.serial.empty() || options.all)
            {
                error = "give one of --path, --serial or --all, once";
                return false;
            }
            (arg == "--path" ? options.path : options.serial) = args[++i];
            if ((arg == "--path" ? options.path : options.serial).empty())
            {
                error = arg + " needs a value";
                return false;
            }
        }
        else if (takesUnit && arg == "--wait" && hasValue)
        {
            if (! parseSeconds (args[++i], options.waitSeconds))
            {
                error = "--wait needs a number of seconds";
                return false;
            }
        }
        else if (options.command == CliCommand::program && arg == "--loop")
            options.loop = true;
        else if (options.command == CliCommand::program && arg == "--all")
        {
            if (! options.path.empty() || ! options.serial.empty() || options.all)
            {
                error = "give one of --path, --serial or --all, once";
                return false;
            }
            options.all = true;
        }
        else if (options.command != CliCommand::help && options.command != CliCommand::check && arg == "--json")
            options.json = true;
        else
        {
            error = "unexpected argument '" + arg + "'";
            return false;
        }
    }
    return true;
}

std::string CommandLine::helpText()
{
    return "Usage:\n"
           "  bootloader-cli list [--json]\n"
           "      attached units: device path, serial number, product\n"
           "  bootloader-cli version [--path P | --serial S] [--wait SECONDS] [--json]\n"
           "      prints the unit's boot loader version\n"
           "  bootloader-cli program IMAGE [--path P | --serial S | --all] [--wait SECONDS] [--loop] [--json]\n"
           "      erases the unit and programs IMAGE: main or front (built in), or an Intel HEX\n"
           "      file (- for standard input), checked as check does before any unit is opened;\n"
           "      with --loop, waits for the next unit after each one until Ctrl-C, and the first\n"
           "      unit that fails ends the loop with its status; with --all, programs every\n"
           "      attached unit at once, each in a process of its own, and ends with one summary\n"
           "      line per unit (--all --loop: the next batch once all are unplugged)\n"
           "  bootloader-cli check IMAGE\n"
           "      checks an image without any unit: a summary, or one line per fault\n"
           "  bootloader-cli --help\n"
           "\n"
           "Without --path or --serial the first unit listed is used; when several are attached\n"
           "and the output is not a terminal the tool refuses to guess. --wait gives a unit that\n"
           "long to appear (default: it must be there already); with --loop the units after the\n"
           "first are awaited without limit. With --json, stdout carries one JSON object per line\n"
           "(what happened, with a time stamp and the unit) and the last one is the result.\n"
           "\n"
           "Exit status:\n"
           "  0    done: version printed, or programming completed (every request acknowledged)\n"
           "       (list: at least one unit; check: a sound image; --loop: Ctrl-C while waiting\n"
           "       for the next unit; --all: every unit succeeded, otherwise the status of the\n"
           "       first unit that failed, in the summary's order)\n"
           "  2    usage error\n"
           "  3    no unit found (after --wait), or the unit could not be opened\n"
           "  4    no response from the unit, or no progress for 10 s\n"
           "  5    not a valid image (check: any fault)\n"
           "  6    several units attached; choose one with --path or --serial\n"
           "  130  interrupted (Ctrl-C)";
}
