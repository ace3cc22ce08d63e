#pragma once

// Every event a connection reports to its listeners, in order.

#include "engine/EngineListener.h"

#include <vector>

namespace testsupport
{

class EventRecorder final : public EngineListener
{
public:
    void engineEvent (const EngineEvent& event) override { events.push_back (event); }

    bool has (EngineEvent::Kind kind) const
    {
        for (const auto& event : events)
            if (event.kind == kind)
                return true;
        return false;
    }

    std::vector<EngineEvent> events;
};

} // namespace testsupport
