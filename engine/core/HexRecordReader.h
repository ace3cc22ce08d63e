#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class StatusSink;

// Hands the chosen image to the programming requests one Intel HEX line at a time, in byte form.
// It is given the image's text; which built-in image that is, the front ends work out. Callers hold the engine lock: loads come from the message thread, reads from the worker.
class HexRecordReader final
{
public:
    HexRecordReader() = default;
    HexRecordReader (const HexRecordReader&) = delete;
    HexRecordReader& operator= (const HexRecordReader&) = delete;

    void setLog (StatusSink* newLog) noexcept { log = newLog; }

    // Reads the text in place (no copy), counts its lines and logs the outcome: `loadedLine`, or why
    // it could not. The reading position is left at its end: a run starts with rewind().
    bool loadText (const void* text, std::size_t size, const std::string& loadedLine);

    bool rewind();

    // Converts the next line's hex pairs into `destination`; 0 at the end, for a line that is not
    // a record, or for a record longer than `room` (nothing is ever written past `room`).
    std::uint16_t nextRecord (std::uint8_t* destination, std::size_t room);

    // True once the end-of-file record has been read since the last rewind or load.
    bool hasReadEndOfFile() const noexcept { return endOfFileRead; }

    std::uint32_t getTotalLines() const noexcept { return totalLines; }
    std::uint32_t getCurrentLine() const noexcept { return currentLine; }

    // The line that starts at `position` in `text`, without its end, and `position` moved past
    // that end. A line ends at LF, CR, CR LF, a zero byte or the end of the text; an empty line
    // is a line, but the end of the text after a line end starts none.
    static std::string_view readNextLine (std::string_view text, std::size_t& position) noexcept;

private:
    StatusSink* log = nullptr;
    std::string_view text;
    bool loaded = false;
    std::size_t position = 0;
    std::uint32_t totalLines = 0;
    std::uint32_t currentLine = 0;
    bool endOfFileRead = false;
};
