/*
 * Writes what the simulated unit has seen to text files: the received records as Intel HEX, a full
 * summary, and a short progress file that is replaced as a whole. The functions keep no state and
 * only read what they are given, so the caller has to keep that data from changing meanwhile;
 * receive() does so by calling under the unit's lock. Each returns false when its file cannot be
 * opened or written.
 */
#include "UnitFiles.h"

#include "HexRecords.h"

#include <cstdio>
#include <fstream>

#ifdef _WIN32
 #include <windows.h>
#endif

namespace simunit::files
{

// With 10 records and `from` at 7, three lines are written. A `from` at or past the end leaves an
// empty file and still succeeds.
bool writeHexText (const std::string& path, const std::vector<ReceivedRecord>& records, std::size_t from)
{
    // Binary mode keeps Windows from turning the "\n" of each CR LF into another CR LF.
    std::ofstream out (path, std::ios::binary | std::ios::trunc);
    if (! out)
        return false;
    for (std::size_t i = from; i < records.size(); ++i)
        out << hexrecords::hexLine (records[i].bytes) << "\r\n";
    // Pushes buffered text out before the state is tested, so a failed write reaches the return
    // value.
    out.flush();
    return static_cast<bool> (out);
}

bool writeSummaryText (const std::string& path, const Snapshot& snapshot, const DeviceSeen* device,
                       const std::string& devicePath)
{
    std::ofstream out (path, std::ios::trunc);
    if (! out)
        return false;
    // A null `device` selects the totals of the whole system here and in each choice below.
    const TargetState& target = device != nullptr ? device->target : snapshot.target;
    // For the whole system this is the path opened last, or empty if nothing was opened.
    const std::string openedPath = device != nullptr              ? devicePath
                                   : snapshot.openedPaths.empty() ? std::string()
                                                                  : snapshot.openedPaths.back();
    // records_in_run leaves out what came before the current run: 12 records with runStart at 8
    // give 4.
    out << "requests=" << (device != nullptr ? device->requests : snapshot.requests.size()) << '\n'
        << "version_requests=" << target.versionRequests << '\n'
        << "erase_requests=" << target.eraseRequests << '\n'
        << "program_requests=" << target.programRequests << '\n'
        << "unknown_requests=" << target.unknownRequests << '\n'
        << "bad_crc_requests=" << (device != nullptr ? device->badCrcRequests : snapshot.badCrcRequests) << '\n'
        << "malformed_requests=" << (device != nullptr ? device->malformedRequests : snapshot.malformedRequests) << '\n'
        << "records=" << target.records.size() << '\n'
        << "records_in_run=" << target.records.size() - target.runStart << '\n'
        << "eof_received=" << (target.endOfFileReceived ? 1 : 0) << '\n'
        << "record_checksum_errors=" << target.recordChecksumErrors << '\n'
        << "malformed_records=" << target.malformedRecords << '\n'
        << "flash_bytes=" << target.flash.size() << '\n'
        << "answers_queued=" << (device != nullptr ? device->answersQueued : snapshot.answersQueued) << '\n'
        << "reports_read=" << (device != nullptr ? device->reportsRead : snapshot.deliveredReports.size()) << '\n'
        << "failed_writes=" << (device != nullptr ? device->failedWrites : snapshot.failedWrites) << '\n'
        << "opens=" << (device != nullptr ? device->opens : snapshot.opens) << '\n'
        << "closes=" << (device != nullptr ? device->closes : snapshot.closes) << '\n'
        << "device_open=" << ((device != nullptr ? device->openDevices : snapshot.openDevices) > 0 ? 1 : 0) << '\n'
        << "opened_path=" << openedPath << '\n'
        << "library_initialised=" << (snapshot.libraryInitialised ? 1 : 0) << '\n'
        << "hid_init_calls=" << snapshot.hidInitCalls << '\n'
        << "hid_exit_calls=" << snapshot.hidExitCalls << '\n'
        << "unplugged=" << ((device != nullptr ? device->unplugged : snapshot.unplugged) ? 1 : 0) << '\n';
    out.flush();
    return static_cast<bool> (out);
}

bool writeProgressText (const std::string& path, const Snapshot& snapshot)
{
    // Lies in the same directory as `path`, so the rename stays within one file system.
    const std::string temporary = path + ".tmp";
    {
        // The inner block closes the file before it is renamed. A failure in here returns early
        // and leaves the previous progress file as it was.
        std::ofstream out (temporary, std::ios::trunc);
        if (! out)
            return false;
        const TargetState& target = snapshot.target;
        out << "requests=" << snapshot.requests.size() << '\n'
            << "records=" << target.records.size() << '\n'
            << "records_in_run=" << target.records.size() - target.runStart << '\n'
            << "eof_received=" << (target.endOfFileReceived ? 1 : 0) << '\n';
        out.flush();
        if (! out)
            return false;
    }
#ifdef _WIN32
    // rename() on Windows refuses to replace an existing file.
    return MoveFileExA (temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
#else
    // POSIX rename() replaces an existing file in one step.
    return std::rename (temporary.c_str(), path.c_str()) == 0;
#endif
}

} // namespace simunit::files
