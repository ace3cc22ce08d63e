#pragma once

#include "engine/BuiltInImages.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>

class StatusSink;

// Hands the chosen built-in image to the programming requests one Intel HEX line at a time, in
// byte form. Callers hold the engine lock: loads come from the message thread, reads from the worker.
class HexRecordReader final
{
public:
    HexRecordReader() = default;

    void setLog (StatusSink* newLog) noexcept { log = newLog; }

    // Opens a stream over the built-in image (no copy), counts its lines and logs the outcome.
    // The stream is left at its end: a run starts with rewind().
    bool loadImage (ImageSelector which);

    // The same for any text; loadImage uses it with the built-in images.
    bool loadText (const void* text, std::size_t size, const juce::String& loadedLine);

    bool rewind();

    // Converts the next line's hex pairs into `destination`; 0 at the end, for a line that is not
    // a record, or for a record longer than `room` (nothing is ever written past `room`).
    std::uint16_t nextRecord (std::uint8_t* destination, std::size_t room);

    // True once the end-of-file record has been read since the last rewind or load.
    bool hasReadEndOfFile() const noexcept { return endOfFileRead; }

    std::uint32_t getTotalLines() const noexcept { return totalLines; }
    std::uint32_t getCurrentLine() const noexcept { return currentLine; }

private:
    StatusSink* log = nullptr;
    std::unique_ptr<juce::MemoryInputStream> stream;
    std::uint32_t totalLines = 0;
    std::uint32_t currentLine = 0;
    bool endOfFileRead = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HexRecordReader)
};
