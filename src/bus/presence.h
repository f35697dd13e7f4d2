// HELLO and GOODBYE broadcasts on kyr.vel.broadcast.
#pragma once
#include <cstdint>

#include "bus/bus_context.h"

namespace kmard {

// Each returns 0 (sent and flushed), -5 (no context), -1 (signal not created or
// not sent) or -10 (an argument not appended).
int32_t ms32_SendHello(const BusContext* context);
int32_t ms32_SendGoodbye(const BusContext* context);

}  // namespace kmard
