/*
 * Loads the image a command names into memory and judges it. open must come first: it fills the
 * text and the two names from a built-in image, standard input or a file, and clears the last
 * summary. check then works on that text alone and stores the summary that the header's accessors
 * and identity read.
 */
#include "cli/CliImage.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>

namespace
{
// Reads at most `limit` + 1 bytes, so an oversized file is recognised without reading it all.
bool readAtMost (std::istream& in, std::size_t limit, std::string& text)
{
    text.clear();
    char buffer[65536];
    while (in && text.size() <= limit)
    {
        // Asking for no more than is left of limit + 1 ends the loop just past the limit: with a
        // limit of 100000 the reads are 65536 and 34465 bytes, 100001 in all.
        in.read (buffer, static_cast<std::streamsize> (std::min (sizeof (buffer), limit + 1 - text.size())));
        text.append (buffer, static_cast<std::size_t> (in.gcount()));
        if (in.gcount() == 0)
            break;
    }
    return ! in.bad();
}
} // namespace

ExitCode CliImage::open (const std::string& named, Console& console)
{
    builtIn.reset();
    summary = {};
    if (named == "main" || named == "front")
    {
        builtIn = named == "main" ? ImageSelector::main : ImageSelector::front;
        const BuiltInImage image = getBuiltInImage (*builtIn);
        name = named;
        recordName = named;
        text.assign (image.data, image.size);
        return ExitCode::ok;
    }

    name = named == "-" ? "standard input" : named;
    recordName = name;
    bool read = false;
    if (named == "-")
    {
        read = readAtMost (std::cin, ImageCheck::maxFileSize, text);
    }
    else
    {
        // Arguments are UTF-8; on Windows only a wide path opens a name outside the ANSI code page.
        std::ifstream file (std::filesystem::u8path (named), std::ios::binary);
        if (! file)
        {
            console.error (name + ": cannot be opened");
            return ExitCode::invalidImage;
        }
        read = readAtMost (file, ImageCheck::maxFileSize, text);
        // The absolute path is only for the record. If it cannot be found, the name as given stays
        // in use and the image still opens.
        std::error_code error;
        const auto absolute = std::filesystem::absolute (std::filesystem::u8path (named), error);
        if (! error)
            recordName = absolute.u8string();
    }
    if (! read)
    {
        console.error (name + ": cannot be read");
        return ExitCode::invalidImage;
    }
    return ExitCode::ok;
}

ExitCode CliImage::check (Console& console)
{
    summary = ImageCheck::check (text.data(), text.size());
    for (const std::string& line : ImageCheck::report (name, summary))
        console.error (line);
    return summary.isSound() ? ExitCode::ok : ExitCode::invalidImage;
}
