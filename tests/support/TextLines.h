#pragma once

// Text taken apart into its lines, the way the tests read output and image files.

#include <string>
#include <vector>

namespace testsupport
{

// The lines of `text` without their ends: LF ends a line, and a CR just before it (or before the end
// of the text) belongs to the end. A CR inside a line stays, as a progress bar's redraw does. Text
// after the last line end is a last line of its own.
inline std::vector<std::string> linesOf (const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size())
    {
        auto end = text.find ('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr (start, end - start);
        if (! line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back (std::move (line));
        start = end + 1;
    }
    return lines;
}

} // namespace testsupport
