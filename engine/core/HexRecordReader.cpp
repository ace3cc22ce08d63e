#include "engine/core/HexRecordReader.h"

#include "engine/core/IntelHex.h"
#include "engine/core/StatusSink.h"
#include "engine/core/StatusText.h"

namespace
{
// A record's characters are read as UTF-8 the way the tool always has, leniently: a stray or
// overlong sequence counts as one character and decodes as far as it goes. Images hold only ASCII,
// but any other text then gives the same records as before. Bytes past the line read as zero.
class Utf8Cursor final
{
public:
    explicit Utf8Cursor (std::string_view lineToRead) noexcept
        : line (lineToRead)
    {}

    // Characters from here to the end of the line; a lead byte takes every continuation byte after it.
    std::size_t charactersLeft() const noexcept
    {
        std::size_t count = 0;
        for (std::size_t i = position; i < line.size(); ++count)
            if ((byteAt (i++) & 0x80u) != 0)
                while (i < line.size() && (byteAt (i) & 0xC0u) == 0x80u)
                    ++i;
        return count;
    }

    std::uint32_t peek() const noexcept { return decodeAt (position, nullptr); }

    // Steps over the lead byte and as many bytes as it announces, whatever they are.
    void skip() noexcept
    {
        const auto lead = byteAt (position++);
        if ((lead & 0x80u) != 0)
            for (std::uint32_t bit = 0x40; (lead & bit) != 0 && bit > 0x8; bit >>= 1)
                ++position;
    }

    std::uint32_t next() noexcept
    {
        std::size_t length = 0;
        const auto character = decodeAt (position, &length);
        position += length;
        return character;
    }

private:
    std::uint32_t byteAt (std::size_t i) const noexcept
    {
        return i < line.size() ? static_cast<std::uint8_t> (line[i]) : 0u;
    }

    // The character at `at`; `length` receives the bytes it took.
    std::uint32_t decodeAt (std::size_t at, std::size_t* length) const noexcept
    {
        std::uint32_t value = byteAt (at);
        std::size_t used = 1;
        if ((value & 0x80u) != 0)
        {
            std::uint32_t mask = 0x7F;
            int extra = 0;
            for (std::uint32_t bit = 0x40; (value & bit) != 0 && bit > 0x8; bit >>= 1)
            {
                mask >>= 1;
                ++extra;
            }
            value &= mask;
            for (; extra > 0; --extra, ++used)
            {
                const auto following = byteAt (at + used);
                if ((following & 0xC0u) != 0x80u)
                    break;
                value = (value << 6) | (following & 0x3Fu);
            }
        }
        if (length != nullptr)
            *length = used;
        return value;
    }

    std::string_view line;
    std::size_t position = 0;
};

std::uint8_t hexValue (std::uint32_t high, std::uint32_t low)
{
    // The images hold only hex digits; anything else counts as 0.
    const int h = intelhex::hexDigitValue (high);
    const int l = intelhex::hexDigitValue (low);
    return static_cast<std::uint8_t> (((h < 0 ? 0 : h) << 4) | (l < 0 ? 0 : l));
}
} // namespace

std::string_view HexRecordReader::readNextLine (std::string_view text, std::size_t& position) noexcept
{
    const std::size_t start = position;
    while (position < text.size())
    {
        const char c = text[position++];
        if (c == '\0' || c == '\n')
            return text.substr (start, position - 1 - start);

        if (c == '\r')
        {
            const std::size_t end = position - 1;
            if (position < text.size() && text[position] == '\n')
                ++position;
            return text.substr (start, end - start);
        }
    }
    return text.substr (start, position - start);
}

bool HexRecordReader::loadText (const void* newText, std::size_t size, const std::string& loadedLine)
{
    loaded = false;
    endOfFileRead = false;

    if (newText == nullptr)
    {
        if (log != nullptr)
            log->addLine (statustext::failedToOpenImage);
        return false;
    }

    text = std::string_view (static_cast<const char*> (newText), size);
    loaded = true;

    totalLines = 0;
    position = 0;
    while (position < text.size())
    {
        readNextLine (text, position);
        ++totalLines;
    }

    if (log != nullptr)
        log->addLine (loadedLine);

    return true;
}

bool HexRecordReader::rewind()
{
    if (! loaded)
        return false;

    currentLine = 0;
    endOfFileRead = false;
    position = 0;
    return true;
}

std::uint16_t HexRecordReader::nextRecord (std::uint8_t* destination, std::size_t room)
{
    if (! loaded || position >= text.size())
        return 0;

    Utf8Cursor characters (readNextLine (text, position));
    if (characters.peek() != ':')
        return 0;

    ++currentLine;

    const std::size_t length = characters.charactersLeft();
    const std::size_t pairs = (length - 1) / 2;
    if (pairs > room)
        return 0;

    characters.skip(); // the ':'
    for (std::size_t i = 0; i < pairs; ++i)
    {
        const auto high = characters.next();
        const auto low = characters.next();
        destination[i] = hexValue (high, low);
    }

    if (pairs > intelhex::typeIndex
        && destination[intelhex::typeIndex] == intelhex::code (intelhex::RecordType::endOfFile))
        endOfFileRead = true;

    return static_cast<std::uint16_t> (pairs);
}
