/*
 * Maps an image selector to the embedded data, its size and its resource name.
 */
#include "engine/BuiltInImages.h"

#include <BinaryData.h>

BuiltInImage getBuiltInImage (ImageSelector which) noexcept
{
    if (which == ImageSelector::main)
        return { BinaryData::vemox_DIGI_1_33_AES_hex,
                 static_cast<std::size_t> (BinaryData::vemox_DIGI_1_33_AES_hexSize), "vemox_DIGI_1_33_AES_hex" };

    // Any selector other than main gets this image.
    return { BinaryData::vemox_FRONT_1_33_AES_hex, static_cast<std::size_t> (BinaryData::vemox_FRONT_1_33_AES_hexSize),
             "vemox_FRONT_1_33_AES_hex" };
}
