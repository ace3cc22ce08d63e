#pragma once

// Files the tests compare whole, such as the image a unit received.

#include <fstream>
#include <iterator>
#include <string>

namespace testsupport
{

// The whole file, byte for byte; empty if it cannot be read.
inline std::string fileText (const std::string& path)
{
    std::ifstream in (path, std::ios::binary);
    return std::string (std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>());
}

} // namespace testsupport
