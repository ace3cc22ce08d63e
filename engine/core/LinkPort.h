#pragma once

#include <cstddef>
#include <cstdint>

// How the engine reaches the unit: single reports in and out, and whether the unit is still there.
// The desktop build implements it over the HID library (hid/HidPort); the core needs no USB library.
// Only the worker calls it.
class LinkPort
{
public:
    virtual ~LinkPort() = default;

    // One input report if one has arrived, without waiting: its length (at most `capacity`), 0 when
    // none is waiting, -1 on error.
    virtual int read (std::uint8_t* buffer, std::size_t capacity) = 0;

    // One output report, byte 0 the report number: the bytes written, or -1 on failure or time-out.
    virtual int write (const std::uint8_t* report, std::size_t length) = 0;

    // Whether the open unit is still among those present; may be slow, so not for every read.
    virtual bool isListed() const = 0;
};
