#include "hid/HidLibrary.h"

#include <hidapi/hidapi.h>

#include <mutex>

namespace
{
std::mutex lock;
bool started = false;
} // namespace

HidLibrary::~HidLibrary()
{
    end();
}

bool HidLibrary::start()
{
    const std::lock_guard<std::mutex> guard (lock);
    if (! started)
        started = hid_init() == 0;
    return started;
}

void HidLibrary::end()
{
    const std::lock_guard<std::mutex> guard (lock);
    if (started)
        hid_exit();
    started = false;
}
