#pragma once

// The product's version as the build names it (the root CMakeLists.txt's project version), so the
// window, the command line and the package never disagree.
namespace product
{
const char* version();
}
