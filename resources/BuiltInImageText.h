#pragma once

#include "resources/BuiltInImages.h"
#include "engine/core/StatusText.h"

#include <cstddef>

// A built-in image as the core takes it: its text and the line that announces it. The front ends
// resolve it here, since they link the images; the core loads any text and never picks an image.
struct BuiltInImageText
{
    const char* data;
    std::size_t size;
    const char* loadedLine;
};

inline BuiltInImageText builtInImageText (ImageSelector which) noexcept
{
    const BuiltInImage image = getBuiltInImage (which);
    return { image.data, image.size, which == ImageSelector::main ? statustext::mainLoaded : statustext::frontLoaded };
}
