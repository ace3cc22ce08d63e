#pragma once

#include "engine/core/ImageIdentity.h"
#include "cli/Console.h"
#include "engine/core/ExitCode.h"
#include "resources/BuiltInImages.h"
#include "engine/core/ImageCheck.h"

#include <optional>
#include <string>

// The image a command works on: one of the built-in images, or a file (or standard input, "-")
// read once, whole, so a file that changes on disk during a run changes nothing.
class CliImage final
{
public:
    // Reads the image named: "main", "front", "-" or a path. Says on `console` why it cannot.
    ExitCode open (const std::string& named, Console& console);

    // The image judged as a file from outside is; its faults are printed one a line, then a hint for
    // each kind of fault that common tools produce.
    ExitCode check (Console& console);

    const std::string& getName() const noexcept { return name; }
    // The name without its folders, as the log shows it.
    std::string getFileName() const { return name.substr (name.find_last_of ('/') + 1); }
    std::optional<ImageSelector> getBuiltIn() const noexcept { return builtIn; }
    const char* data() const noexcept { return text.data(); }
    std::size_t size() const noexcept { return text.size(); }
    const ImageSummary& getSummary() const noexcept { return summary; }
    // After check: what a record names the image by (a file by its absolute path).
    ImageIdentity identity() const
    {
        return ImageIdentity::of (recordName, text.data(), text.size(), summary.dataRecords);
    }

private:
    std::string name;
    std::string recordName;
    std::optional<ImageSelector> builtIn;
    std::string text;
    ImageSummary summary;
};
