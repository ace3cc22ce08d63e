#pragma once

// The project's version as the root CMakeLists.txt's project() gives it, read from the source tree
// rather than taken from the product, so that the product's own version is checked against it.

#include "support/TextFiles.h"

#include <cctype>
#include <string>

namespace testsupport
{

// Empty when it cannot be found.
inline std::string projectVersion (const std::string& sourceDir)
{
    const std::string text = fileText (sourceDir + "/CMakeLists.txt");
    const std::string before = "project(bootloader VERSION ";
    const std::size_t at = text.find (before);
    if (at == std::string::npos)
        return {};
    const std::size_t from = at + before.size();
    std::size_t end = from;
    while (end < text.size() && (std::isdigit (static_cast<unsigned char> (text[end])) || text[end] == '.'))
        ++end;
    return text.substr (from, end - from);
}

} // namespace testsupport
