#pragma once

class ScopedLock;

// Clearing of recorded data, one kind at a time; the recording goes on. The
// caller holds ourLock. A cleared table announces the clearing through the
// stamp of its TableGenerationRecord.

// CPU data: every thread's buffer replayed and its tracing and sample state
// reset, "cpu_profiling" cleared, the event generation advanced, the start
// time of the data set to now.
void clearCpuProfilingData(ScopedLock& lock);
