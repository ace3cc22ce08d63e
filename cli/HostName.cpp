#include "cli/HostName.h"

#ifdef _WIN32
 #include "hid/WideText.h"

 #include <windows.h>
#else
 #include <unistd.h>
#endif

std::string hostName()
{
#ifdef _WIN32
    // The DNS host name, as `hostname` prints it there; the NetBIOS name is upper-cased and cut at 15.
    wchar_t name[256] {};
    DWORD length = static_cast<DWORD> (sizeof (name) / sizeof (name[0]));
    if (! GetComputerNameExW (ComputerNameDnsHostname, name, &length))
        return {};
    return textconvert::toUtf8 (std::wstring (name));
#else
    char name[256] {};
    if (gethostname (name, sizeof (name) - 1) != 0)
        return {};
    return name;
#endif
}
