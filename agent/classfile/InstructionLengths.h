#pragma once

#include "foundation/Types.h"

// Length in bytes, opcode included, of every JVM instruction of fixed
// length, indexed by opcode. -1 for tableswitch (170), lookupswitch (171),
// wide (196) and the unassigned opcodes 203 to 253; breakpoint (202),
// impdep1 (254) and impdep2 (255) count as one byte.
extern const i32 instructionLengths[256];
