#pragma once

class ScopedLock;

// Clearing of recorded data, one kind at a time; the recording goes on. The
// caller holds ourLock. A cleared table announces the clearing through the
// stamp of its TableGenerationRecord.

// CPU data: every thread's buffer replayed and its tracing and sample state
// reset, "cpu_profiling" cleared, the event generation advanced, the start
// time of the data set to now.
void clearCpuProfilingData(ScopedLock& lock);
// Allocation data: object counts rebased, every thread's allocation
// sampling counter and the allocation data of the object records reset,
// "alloc_info" cleared, the start time of the data set to now.
void clearAllocationRecordingData(ScopedLock& lock);
// Monitor data: the start time of the data set to now (getTimeNs), the
// monitor maps and class tags reset, "monitor" cleared.
void clearMonitorProfilingData(ScopedLock& lock);
// The telemetry window: every record of it emptied and deleted, the ring
// cleared, and the new start index told through the property
// "zor.telemetry.new.start.index".
void clearTelemetryCharts(ScopedLock& lock);
