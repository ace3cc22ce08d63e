/*
 * Returns the build's version macro; compiling stops if it is undefined.
 */
#include "engine/ProductVersion.h"

#ifndef BOOTLOADER_VERSION
 #error "BOOTLOADER_VERSION must hold the project's version"
#endif

const char* product::version()
{
    return BOOTLOADER_VERSION;
}
