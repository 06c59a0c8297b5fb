#pragma once

#include "foundation/Types.h"

// The internal options the tracing and allocation rewrite and the native
// wrapping read once, at their first use (under ourLock).
struct TracingSwitches {
    bool disableLines;               // "_tracing_disable_lines"
    i32 largeMethodLength;           // "_tracing_clt", 2048 by default
    bool jspWithLines;               // "_jsp_with_lines"
    bool disableObfuscatedAllocations;  // "_disable_obfuscated_allocations"
    bool instrumentAllMethods;       // "_instrument_all_methods"
    bool withWait;                   // "_with_wait" (IBM's classic JVM), else always
    bool skipCurrentTimeMillis;      // "_skip_currentTimeMillis"
    bool withNanoTime;               // "_with_nanoTime"
    bool withIntrinsicCandidates;    // "_with_intrinsic_candidates"
    bool intrinsicCandidatesDebug;   // debug feature "intrinsic_candidates"
};

const TracingSwitches& tracingSwitches();
// Reads them again (tests that change the options).
void refreshTracingSwitches();
