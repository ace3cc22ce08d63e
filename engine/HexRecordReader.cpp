/*
 * Opens a stream over Intel HEX text and turns it into raw record bytes, one line per call.
 * Loading reads the stream to its end to count the lines, so a rewind has to come before the first
 * nextRecord. Both share the one stream, and the flag set on the end-of-file record lasts until
 * the next load or rewind.
 */
#include "engine/HexRecordReader.h"

#include "engine/StatusSink.h"
#include "engine/StatusText.h"

namespace
{
// The line being converted. One for the whole program: only one connection reads at a time.
juce::String currentText;

std::uint8_t hexValue (juce::juce_wchar high, juce::juce_wchar low)
{
    // The images hold only hex digits; anything else counts as 0.
    const int h = juce::CharacterFunctions::getHexDigitValue (high);
    const int l = juce::CharacterFunctions::getHexDigitValue (low);
    return static_cast<std::uint8_t> (((h < 0 ? 0 : h) << 4) | (l < 0 ? 0 : l));
}
} // namespace

bool HexRecordReader::loadImage (ImageSelector which)
{
    const auto image = getBuiltInImage (which);
    return loadText (image.data, image.size,
                     which == ImageSelector::main ? statustext::mainLoaded : statustext::frontLoaded);
}

bool HexRecordReader::loadText (const void* text, std::size_t size, const juce::String& loadedLine)
{
    // The old stream goes first, so a null text leaves none and later calls to rewind and
    // nextRecord refuse.
    stream.reset();
    endOfFileRead = false;

    // The stream reads the caller's memory in place, so the text must outlive it.
    if (text != nullptr)
        stream = std::make_unique<juce::MemoryInputStream> (text, size, false);

    if (stream == nullptr)
    {
        if (log != nullptr)
            log->addLine (statustext::failedToOpenImage);
        return false;
    }

    totalLines = 0;
    while (! stream->isExhausted())
    {
        stream->readNextLine();
        ++totalLines;
    }

    if (log != nullptr)
        log->addLine (loadedLine);

    return true;
}

bool HexRecordReader::rewind()
{
    if (stream == nullptr)
        return false;

    currentLine = 0;
    endOfFileRead = false;
    stream->setPosition (0);
    return true;
}

std::uint16_t HexRecordReader::nextRecord (std::uint8_t* destination, std::size_t room)
{
    if (stream == nullptr || stream->isExhausted())
        return 0;

    currentText = stream->readNextLine();
    if (! currentText.startsWithChar (':'))
        return 0;

    // Counts every line that starts with ':', even one refused below for its length.
    ++currentLine;

    const auto length = static_cast<std::size_t> (currentText.length());
    // The ':' guarantees a length of at least 1, so the subtraction cannot wrap. ":00000001FF" has
    // 11 characters and gives 5 bytes; an odd last digit is dropped.
    const std::size_t pairs = (length - 1) / 2;
    if (pairs > room)
        return 0;

    auto characters = currentText.getCharPointer();
    ++characters; // the ':'
    for (std::size_t i = 0; i < pairs; ++i)
    {
        const auto high = characters.getAndAdvance();
        const auto low = characters.getAndAdvance();
        destination[i] = hexValue (high, low);
    }

    // The type follows the byte count and two address bytes, so it exists only from four pairs on.
    constexpr std::uint8_t endOfFileRecordType = 0x01;
    if (pairs >= 4 && destination[3] == endOfFileRecordType)
        endOfFileRead = true;

    return static_cast<std::uint16_t> (pairs);
}
