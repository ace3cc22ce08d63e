#pragma once

// The images compiled into the program, read back by the tests' own reader.

#include "engine/BuiltInImages.h"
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

inline const char* imageName (ImageSelector which)
{
    return which == ImageSelector::main ? "main" : "front";
}

} // namespace testsupport
