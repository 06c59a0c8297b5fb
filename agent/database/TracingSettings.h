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

// One setting per line ("walltime=", "adaptive=", the three adaptive_*
// thresholds); empty lines and lines beginning with '#' are skipped, other
// lines ignored.
void parseTracingSettings(TracingSettings& settings, const ZString& text);
// The built-in defaults (without their wall-time line), then text; logs
// the effective settings.
void applyTracingSettings(TracingSettings& settings, const ZString& text);
