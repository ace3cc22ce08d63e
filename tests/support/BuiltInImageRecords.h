#pragma once

// The images compiled into the program, read back by the tests' own reader.

#include "resources/BuiltInImageText.h"
#include "support/ImageRecords.h"

#include <string>
#include <vector>

namespace testsupport
{

inline std::vector<Bytes> imageRecords (ImageSelector which)
{
    const auto image = getBuiltInImage (which);
    return recordsOf (std::string (image.data, image.size));
}

// Loads a built-in image into a reader or an engine as the front ends do.
template <typename Loader>
bool loadBuiltIn (Loader& loader, ImageSelector which)
{
    const BuiltInImageText image = builtInImageText (which);
    return loader.loadText (image.data, image.size, image.loadedLine);
}

inline const char* imageName (ImageSelector which)
{
    return which == ImageSelector::main ? "main" : "front";
}

} // namespace testsupport
