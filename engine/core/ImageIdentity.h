#pragma once

#include "engine/core/Sha256.h"

#include <cstddef>
#include <cstdint>
#include <string>

// What a record names an image by: the name it was given (a built-in image's, or a file's path), the
// bytes read, the data records among them, and the SHA-256 of exactly those bytes, so that the image
// can be matched with sha256sum of its file months later.
struct ImageIdentity
{
    std::string name;
    std::uint64_t bytes = 0;
    std::uint32_t dataRecords = 0;
    std::string sha256;

    static ImageIdentity of (const std::string& name, const void* text, std::size_t size, std::uint32_t dataRecords)
    {
        return { name, size, dataRecords, Sha256::hexOf (text, size) };
    }
};
