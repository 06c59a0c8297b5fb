#pragma once

#include "foundation/Types.h"

class ThreadInfo;

// Charges the time since the thread's previous sample to frame and every
// frame above it: CPU time up to the first frame timed in wall clock, wall
// time from there to the root. The first sample of a thread charges nothing.
// The caller holds ourLock.
void addSampleTime(ThreadInfo* thread, i32 frame, i64 cpuNs, i64 nowNs);
