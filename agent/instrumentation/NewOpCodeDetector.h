#pragma once

#include "foundation/Types.h"

// One look over a method's code before the tracing and allocation rewrite
// decides on allocation callbacks: does the method allocate, and does it
// hold the known obfuscated pattern around `new`?
class NewOpCodeDetector {
public:
    enum Result : i32 {
        NO_ALLOCATION = 0,      // nothing that gets a callback
        ALLOCATES = 1,          // allocations (a new in any form, arrays)
        OBFUSCATED_KNOWN = 2,   // among them new; swap; ifne
    };

    // code must not be null. An opcode without a length and an instruction
    // that runs past the end of the code are fatal.
    static i32 detect(const u8* code, i32 length);
};
