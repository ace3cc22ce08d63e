#pragma once

#include "UnitState.h"

#include <functional>

namespace simunit
{

// Gives the value of an environment variable, or null when it is not set.
using EnvironmentLookup = std::function<const char*(const char*)>;

// The configuration the SIMUNIT_* variables describe (see docs/developing.md), starting from
// the defaults. A variable whose value does not parse is ignored and its default kept.
Config configFromEnvironment (const EnvironmentLookup& lookup);

Config configFromProcessEnvironment();

} // namespace simunit
