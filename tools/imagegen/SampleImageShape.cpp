/*
 * Supplies the fixed values for the two sample images; the initialisers are positional and follow
 * the struct's field order.
 */
#include "SampleImageShape.h"

SampleImageShape SampleImageShape::mainImage() noexcept
{
    return { "vemox_DIGI_1_33_AES.hex", 0x4449474931333341ULL, 4044, 12, 60, 8, 97 };
}

SampleImageShape SampleImageShape::frontImage() noexcept
{
    return { "vemox_FRONT_1_33_AES.hex", 0x46524f4e54313333ULL, 2903, 5, 54, 8, 74 };
}
