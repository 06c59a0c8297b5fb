#pragma once

#include "foundation/Types.h"
#include "foundation/ZString.h"
#include "foundation/ZVector.h"

// The CPU tracing settings ("tracing.txt"): the wall-time patterns and the
// thresholds of adaptive tracing. Filled when CPU tracing starts.
struct TracingSettings {
    ZVector<ZString> walltimePatterns;
    bool adaptive = false;
    i32 minInvocationCount = -1;
    i32 maxAverageTimeNs = -1;
    double minTimePercent = 0;
};

extern TracingSettings& tracingSettings;
