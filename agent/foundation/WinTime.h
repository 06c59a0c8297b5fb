#pragma once

#include "foundation/Types.h"
#include "foundation/ZString.h"

// Clocks, CPU times and memory figures. Times and CPU times are signed
// nanosecond counts, memory sizes bytes.

// An owned handle of a thread, good for reading its CPU time from any
// thread of the process; 0 is no handle (see duplicateCurrentThreadHandle).
using ThreadHandle = u64;

// A handle of the calling thread for getThreadCpuTimeNs; 0 on failure.
// A handle of a thread that has ended reads 0.
ThreadHandle duplicateCurrentThreadHandle();
void closeThreadHandle(ThreadHandle thread);

// Monotonic nanoseconds; never smaller than a value returned before, on
// any thread.
i64 getTimeNs();
// The same clock without the monotonic guard (short intervals on one thread).
i64 getTimeNsForTracing();
// "PerformanceFrequency=" + the ticks per second of the clock behind getTimeNs.
ZString getTimeNsInfo();
// Milliseconds since 1970-01-01 00:00 UTC.
i64 getCurrentTimeMillis();

// The guard of getTimeNs: t, or the largest value returned so far when that
// is larger (lock-free).
i64 makeMonotonic(i64 t);

// User + system time of the calling thread; -1 on failure.
i64 getCurrentThreadCpuTimeNs();
// User + system time of a thread handle; 0 on failure.
i64 getThreadCpuTimeNs(ThreadHandle thread);

// What one reading of a clock costs, as the clock itself counts it: the
// tracing clock (getTimeNsForTracing) and the calling thread's CPU clock
// (getCurrentThreadCpuTimeNs). A thread's CPU clock is a system call on
// Linux (no vDSO), some fifty times the cost of the monotonic clock.
struct ClockReadCosts {
  i64 wallNs = 0;
  i64 threadCpuNs = 0;
};
// Reads each clock in a few short rounds on the calling thread and keeps
// the least mean step of a round (a round that the thread lost its
// processor in counts for nothing; a clock too coarse to step within a
// round costs 0). Takes well under a millisecond.
ClockReadCosts measureClockReadCosts();
// System time of the own process, plus its user time unless kernelOnly.
i64 getProcessCpuTimeNs(bool kernelOnly);
// Busy system time of the whole machine (idle excluded), plus user time
// unless kernelOnly; -1 when unavailable.
i64 getSystemCpuTimeNs(bool kernelOnly);
// User + system time of another process; -1 when it cannot be read.
i64 getOtherProcessCpuTimeNs(i32 pid);

// Committed private memory of the own process; -1 when unavailable.
i64 getProcessMemoryUsage();
// Resident memory (working set) of the own process; -1 when unavailable.
i64 getProcessPhysicalMemoryUsage();
// Total physical memory of the machine.
i64 getSystemPhysicalMemorySize();

void sleepMs(i32 milliseconds);
