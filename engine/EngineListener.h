#pragma once

#include "engine/core/EngineEvent.h"

// A front end's view of a connection: every event, in order, on the message thread.
class EngineListener
{
public:
    virtual ~EngineListener() = default;
    virtual void engineEvent (const EngineEvent& event) = 0;
};
