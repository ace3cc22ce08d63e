#pragma once

// A status sink that keeps every line it is given, in order: the core's tests read what the engine
// said without a window's log.

#include "engine/core/StatusSink.h"

#include <string>
#include <vector>

namespace testsupport
{

class RecordingSink final : public StatusSink
{
public:
    void addLine (const std::string& text) override { lines.push_back (text); }

    std::vector<std::string> lines;
};

} // namespace testsupport
