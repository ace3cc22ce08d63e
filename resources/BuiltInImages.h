#pragma once

#include <cstddef>

// The two firmware images carried inside the program.
enum class ImageSelector
{
    main,
    front
};

struct BuiltInImage
{
    const char* data; // Intel HEX text, followed by one zero byte not counted in size
    std::size_t size;
    const char* resourceName;
};

BuiltInImage getBuiltInImage (ImageSelector which) noexcept;
