#pragma once

#include "IoctlResponder.h"

#include "tools/simunit/UnitTypes.h"

typedef struct _UMockdevIoctlClient UMockdevIoctlClient;

// How a call on a node returns to the program: each completes the client's pending call once.
namespace hidraw
{

void replyFailure (UMockdevIoctlClient* client, int error);
void replyCount (UMockdevIoctlClient* client, long count);

// A read's answer: exactly one report, cut to the program's buffer, as hidraw answers.
void replyReport (UMockdevIoctlClient* client, const simunit::Bytes& report);

// An ioctl's answer, its data written to the program's buffer.
void replyIoctl (UMockdevIoctlClient* client, const IoctlAnswer& answer);

} // namespace hidraw
