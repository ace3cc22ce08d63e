/*
 * Passes both unit searches on to DeviceList, keeping no state.
 */
#include "cli/UnitFinder.h"

std::vector<UnitListing> UnitFinder::list()
{
    return DeviceList::bootLoaders();
}

std::vector<UnitListing> UnitFinder::listOthersOfVendor()
{
    return DeviceList::othersOfVendor();
}
