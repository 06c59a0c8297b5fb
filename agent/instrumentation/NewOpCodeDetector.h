#pragma once

#include "foundation/Types.h"

// One look over a method's code before the tracing and allocation rewrite
// decides on allocation callbacks: does the method allocate, and does it
// hold a pattern around `new` that the rewrite only knows in one form?
class NewOpCodeDetector {
public:
    enum Result : i32 {
        NO_ALLOCATION = 0,      // nothing that gets a callback
        ALLOCATES = 1,          // ordinary forms only
        OBFUSCATED_KNOWN = 2,   // among them new; swap; ifne
        UNEXPECTED = 3,         // new; swap; then anything but ifne
    };

    // code must not be null. An opcode without a length and an instruction
    // that runs past the end of the code are fatal.
    static i32 detect(const u8* code, i32 length);
};
