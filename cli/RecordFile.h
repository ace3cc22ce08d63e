#pragma once

#include <atomic>
#include <mutex>
#include <string>

// `--record FILE`: the result of each unit programmed, one JSON line per unit appended to FILE. The
// file is opened before any unit is, so a record that cannot be kept never costs a unit. Each line
// goes out in one write under an exclusive lock of the whole file and is synced to the disk before
// the unit's outcome is reported, so lines never interleave, not between the units of one process
// and not between processes (stations) appending to the same file, and a line the disk could not
// take whole is cut off again rather than left half-written.
class RecordFile final
{
public:
    RecordFile() = default;
    ~RecordFile();
    RecordFile (const RecordFile&) = delete;
    RecordFile& operator= (const RecordFile&) = delete;

    // Opens (creates if missing) `path` for appending; false with the system's reason in `problem`.
    bool open (const std::string& path, std::string& problem);
    // Appends `line` and a line end; false with the reason in `problem`, and the record counts as
    // missing.
    bool append (const std::string& line, std::string& problem);

    const std::string& getPath() const noexcept { return path; }
    // Whether any line could not be kept.
    bool anyMissing() const noexcept { return missing; }

private:
    bool appendLocked (const std::string& text, std::string& problem);

    std::string path;
    std::mutex lock;
    std::atomic<bool> missing { false };
#ifdef _WIN32
    void* handle = nullptr;
#else
    int descriptor = -1;
#endif
};
