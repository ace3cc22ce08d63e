#include "cli/UnitFinder.h"

#include "hid/HidLibrary.h"

// The library is left started afterwards: a connection's open finds it so, and the program's
// HidLibrary or the next connection's close ends it.

std::vector<UnitListing> UnitFinder::list()
{
    return HidLibrary::start() ? DeviceList::bootLoaders() : std::vector<UnitListing> {};
}

std::vector<UnitListing> UnitFinder::listOthersOfVendor()
{
    return HidLibrary::start() ? DeviceList::othersOfVendor() : std::vector<UnitListing> {};
}
