#pragma once

#include <string>

// Which attached unit a connection opens: by device path, by serial number, or (both empty) the
// first one the HID library lists with the unit's IDs.
struct DeviceSelector
{
    std::string path;
    std::string serialNumber; // UTF-8

    bool choosesFirst() const { return path.empty() && serialNumber.empty(); }
};
