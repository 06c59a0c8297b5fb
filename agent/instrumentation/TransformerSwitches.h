#pragma once

#include "foundation/ZString.h"

// The debug switches and internal options the load hook and the class
// transformer read once, at their first use (under ourLock).
struct TransformerSwitches {
    bool hookDebug;            // debug feature "bci"
    bool bciTimes;             // debug feature "bci_times"
    bool logSkips;             // bciTimes or "bci"
    bool forceSunMiscUnsafe;   // "_force_sun_misc_Unsafe"
    ZString dumpClassesDirectory;  // "_dump_classes"
};

const TransformerSwitches& transformerSwitches();
