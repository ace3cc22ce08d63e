#include "cli/process/ChildProcess.h"

#include "cli/process/ChildSet.h"

void ChildProcess::pump (int timeoutMs, const LineHandler& handler)
{
    ChildSet one;
    one.add (*this, handler);
    one.pump (timeoutMs);
}

void ChildProcess::takeLines (Stream& stream, const char* bytes, std::size_t size, bool fromStderr,
                              const LineHandler& handler)
{
    stream.pending.append (bytes, size);
    std::size_t start = 0;
    for (std::size_t end; (end = stream.pending.find ('\n', start)) != std::string::npos; start = end + 1)
    {
        // A child on Windows writes its standard output in text mode, so its lines end in "\r\n".
        const std::size_t length = end > start && stream.pending[end - 1] == '\r' ? end - 1 - start : end - start;
        handler (stream.pending.substr (start, length), fromStderr);
    }
    stream.pending.erase (0, start);
}

void ChildProcess::takeLastLine (Stream& stream, bool fromStderr, const LineHandler& handler)
{
    if (! stream.pending.empty())
        handler (stream.pending, fromStderr);
    stream.pending.clear();
}

std::string ChildProcess::quoteForWindows (const std::string& argument)
{
    if (! argument.empty() && argument.find_first_of (" \t\n\v\"") == std::string::npos)
        return argument;

    // Inside quotes, backslashes are literal except in front of a quote: there 2n backslashes
    // stand for n, and 2n + 1 for n and a literal quote. The closing quote counts as one too.
    std::string quoted = "\"";
    std::size_t backslashes = 0;
    for (const char c : argument)
    {
        if (c == '\\')
        {
            ++backslashes;
            continue;
        }
        if (c == '"')
            quoted.append (backslashes * 2 + 1, '\\');
        else
            quoted.append (backslashes, '\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append (backslashes * 2, '\\');
    quoted += '"';
    return quoted;
}
