#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// What is wrong, as a stable word for machine-readable output (see toWord).
enum class ImageFaultKind
{
    emptyFile,
    tooLarge,
    nulByte,
    emptyLine,
    notARecord,
    tooShort,
    byteCount,
    checksum,
    recordLength,
    recordType,
    endOfFileData,
    addressRecordLength,
    addressField,
    addressSpace,
    overlap,
    afterEndOfFile,
    noEndOfFile,
    noData
};

// One thing wrong with an image; line 0 stands for the file as a whole.
struct ImageFault
{
    std::uint32_t line = 0;
    ImageFaultKind kind = ImageFaultKind::notARecord;
    std::string message;
};

// Faults that common toolchains produce, each with the way to write the file without them.
enum class ImageHintKind
{
    startAddress,
    recordLength,
    segmentAddress
};

struct ImageHint
{
    ImageHintKind kind = ImageHintKind::recordLength;
    std::string text;
};

// Data addresses, first and last inclusive, with the extended linear address applied.
struct AddressRange
{
    std::uint32_t first = 0;
    std::uint32_t last = 0;
};

struct ImageSummary
{
    std::uint32_t lines = 0;
    std::uint32_t dataRecords = 0;
    std::uint32_t endOfFileRecords = 0;
    std::uint32_t extendedAddressRecords = 0;
    std::uint64_t dataBytes = 0;       // each address once, however often it is written
    std::vector<AddressRange> ranges;  // in address order, touching data merged
    std::uint32_t programRequests = 0; // after the erase; two records go in each
    std::vector<ImageFault> faults;    // the first maxFaultsKept, in line order, then those of the whole file
    std::uint32_t faultCount = 0;      // all of them
    std::vector<ImageHint> hints;      // one for each kind that any fault (kept or not) calls for, first seen first

    bool isSound() const noexcept { return faultCount == 0; }
};

const char* toWord (ImageFaultKind kind) noexcept;
const char* toWord (ImageHintKind kind) noexcept;

// Decides, before any unit sees it, whether an Intel HEX image is one the engine can send whole:
// only record types it knows, records two of which always fit one request, every address written
// once, some data to write, and nothing after the end-of-file record that a run would stop short of.
// The engine itself reads leniently, so a file from outside is judged here first.
class ImageCheck final
{
public:
    static constexpr std::size_t maxFileSize = 16u * 1024u * 1024u;
    static constexpr std::size_t maxDataBytes = 16;
    static constexpr std::size_t maxFaultsKept = 20;

    static ImageSummary check (const char* text, std::size_t size);

    // What the command line and the page tell of an unsound image called `name`: each fault kept
    // ("name:line: message"), how many more there were, a hint for each kind of fault that common
    // tools produce, and the verdict last. Nothing for a sound image.
    static std::vector<std::string> report (const std::string& name, const ImageSummary& summary);
};
