#pragma once

#include "foundation/Types.h"

// True when the code array holds a tableswitch or lookupswitch. The walk
// stops at the first switch, so the switches' own lengths are never needed.
// An unassigned opcode is fatal ("Wrong instruction opcode found: <op>"),
// and so is a wide instruction cut off by the end of the code.
bool containsSwitch(const u8* code, i32 length);
