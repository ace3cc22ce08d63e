#pragma once

#include <string>

// UTF-8, the tool's own text, to and from the wide text hidapi hands over (serial numbers, product
// names): wchar_t is UTF-32 on Linux and macOS, UTF-16 on Windows. The UTF-16 forms are here too,
// so that the Windows way can be checked on any system.
//
// Nothing is refused: malformed UTF-8 becomes U+FFFD, one for each stretch that could not begin or
// continue a character (the usual practice, as browsers do), and a lone surrogate or a value beyond
// U+10FFFF becomes U+FFFD as well. Embedded NULs are kept.
namespace textconvert
{
std::wstring toWide (const std::string& utf8);
std::u16string toUtf16 (const std::string& utf8);

std::string toUtf8 (const std::wstring& text);
std::string toUtf8 (const std::u16string& text);
} // namespace textconvert
