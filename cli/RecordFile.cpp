/*
 * Appends lines to a file that several threads and processes may share, with one set of system
 * calls for Windows and one for the other platforms. append() takes the mutex, adds the line end
 * and hands the text to appendLocked(), which locks the file, writes, syncs and unlocks. open()
 * must have succeeded before the first append(). A failed append sets `missing`, and later
 * successes do not clear it.
 */
#include "cli/RecordFile.h"

#ifdef _WIN32
 #include "hid/WideText.h"

 #include <windows.h>
#else
 #include <cerrno>
 #include <cstring>
 #include <fcntl.h>
 #include <sys/file.h>
 #include <sys/stat.h>
 #include <unistd.h>
#endif

#ifdef _WIN32
namespace
{
// Call it before anything else that may replace the thread's last error code. The system allocates
// the text, hence LocalFree(), which accepts the null left by a failed lookup. Trailing line ends
// and full stops go, so the reason fits inside a sentence.
std::string lastError()
{
    const DWORD code = GetLastError();
    wchar_t* text = nullptr;
    const DWORD length =
        FormatMessageW (FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                        nullptr, code, 0, reinterpret_cast<wchar_t*> (&text), 0, nullptr);
    std::wstring message = length > 0 ? std::wstring (text, length) : L"error " + std::to_wstring (code);
    LocalFree (text);
    while (! message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L'.'))
        message.pop_back();
    return textconvert::toUtf8 (message);
}
} // namespace

RecordFile::~RecordFile()
{
    if (handle != nullptr)
        CloseHandle (handle);
}

bool RecordFile::open (const std::string& filePath, std::string& problem)
{
    path = filePath;
    // Appending only, and shared with other stations appending to the same file.
    const HANDLE opened =
        CreateFileW (textconvert::toWide (filePath).c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (opened == INVALID_HANDLE_VALUE)
    {
        problem = lastError();
        return false;
    }
    handle = opened;
    return true;
}

bool RecordFile::appendLocked (const std::string& text, std::string& problem)
{
    // The zeroed structure puts the start of the locked range at offset 0, and the two MAXDWORD
    // halves stretch it over any size the file may grow to. Without a fail-at-once flag the call
    // waits for other holders.
    OVERLAPPED whole {};
    if (! LockFileEx (handle, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole))
    {
        problem = lastError();
        return false;
    }
    DWORD written = 0;
    bool kept = WriteFile (handle, text.data(), static_cast<DWORD> (text.size()), &written, nullptr) != 0
                && written == text.size();
    if (! kept)
        problem = lastError();
    else if (! FlushFileBuffers (handle))
    {
        problem = lastError();
        kept = false;
    }
    OVERLAPPED unlock {};
    // The range has to equal the one locked above. Unlocking after the flush keeps other stations
    // out until this line is on the disk.
    UnlockFileEx (handle, 0, MAXDWORD, MAXDWORD, &unlock);
    return kept;
}
#else
RecordFile::~RecordFile()
{
    if (descriptor >= 0)
        ::close (descriptor);
}

bool RecordFile::open (const std::string& filePath, std::string& problem)
{
    path = filePath;
    // O_APPEND puts each write at the end of the file as it is at that moment, even if another
    // process has moved it. The mode applies only to a file created here, less the umask.
    descriptor = ::open (filePath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (descriptor < 0)
    {
        problem = std::strerror (errno);
        return false;
    }
    return true;
}

bool RecordFile::appendLocked (const std::string& text, std::string& problem)
{
    // A signal can break off the wait for the lock, which is then simply taken up again; other
    // errors give up before anything is written.
    while (::flock (descriptor, LOCK_EX) != 0)
        if (errno != EINTR)
        {
            problem = std::strerror (errno);
            return false;
        }
    struct stat before
    {};
    // Taken under the lock, so this size is where the new line starts, and cutting back to it
    // removes just what this call wrote.
    const bool sized = ::fstat (descriptor, &before) == 0;
    const ssize_t written = ::write (descriptor, text.data(), text.size());
    bool kept = written == static_cast<ssize_t> (text.size());
    if (! kept)
    {
        // errno has to be read before ftruncate() below can replace it.
        problem = written < 0 ? std::strerror (errno) : "only part of the line fit";
        // A line the disk took only in part is cut off again, so the file holds whole lines only.
        if (written > 0 && sized && S_ISREG (before.st_mode))
            (void) ::ftruncate (descriptor, before.st_size);
    }
    else if (::fsync (descriptor) != 0 && errno != EINVAL)
    {
        // EINVAL does not lead here: it means that the target, such as a pipe, cannot be synced at
        // all.
        problem = std::strerror (errno);
        kept = false;
    }
    ::flock (descriptor, LOCK_UN);
    return kept;
}
#endif

bool RecordFile::append (const std::string& line, std::string& problem)
{
    // flock() belongs to the open file, not to a thread, so it would not keep two threads using
    // the same descriptor apart; this mutex does.
    const std::lock_guard<std::mutex> guard (lock);
    if (appendLocked (line + "\n", problem))
        return true;
    missing = true;
    return false;
}
