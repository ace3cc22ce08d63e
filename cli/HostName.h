#pragma once

#include <string>

// The name of the station a record was made on, in UTF-8; empty when the system will not say.
std::string hostName();
