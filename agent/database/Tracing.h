#pragma once

#include "foundation/Types.h"
#include "foundation/WinTime.h"
#include "foundation/ZVector.h"

class ScopedLock;
class ThreadInfo;

// CPU tracing's time stacks (the replay of event kinds 1 to 3 is declared
// in EventReplay.h). All under ourLock.

// The open frames of CPU tracing around a replay of all threads: closed
// with the current times before data is read, opened again after. Both do
// nothing outside CPU tracing.
void popAllFrames(ThreadInfo* thread);
void pushStackStartTimes(ThreadInfo* thread);
void pushStackStartTimesAt(ThreadInfo* thread, i64 wallNs, i64 cpuNs);

// Table writing and snapshot capture: every live thread's buffer replayed
// and, with close, its open CPU-tracing frames closed (popAllFrames) for
// the life of this object and opened again (pushStackStartTimes) on every
// way out, a fatal error included. Under ourLock with recordersMustLock
// set, so that no thread's record reaches its buffer meanwhile
// (RecorderAppend, ThreadEventBuffer.h).
class TracingFramesClosed {
 public:
  TracingFramesClosed(ScopedLock& lock, bool close);
  ~TracingFramesClosed();
  TracingFramesClosed(const TracingFramesClosed&) = delete;
  TracingFramesClosed& operator=(const TracingFramesClosed&) = delete;

 private:
  const bool close;
};

// What one reading of the tracing clock and of a thread's CPU clock costs
// (measured when CPU tracing starts; 0 before). Every replayed tracing event
// adds the cost of its readings to its thread's clockReadCostNs, and a
// frame is charged its time less the readings made while it was open, so
// that the clock's own cost counts neither in the tables nor in adaptive
// tracing's averages.
extern ClockReadCosts tracingClockCosts;

// end - start, or 0 for a negative difference (kind 1 method exit, 2 CPU
// time at a pop, 3 wall time at a pop; the first ten are logged).
i64 elapsedOrZero(i64 end, i64 start, i32 kind);
// The time-jump warnings logged so far (ten at most in a process).
extern u32 timeJumpWarnings;

// Adaptive tracing's traced invocations and inclusive times per method id;
// emptied when the CPU data are cleared.
extern ZVector<int>& adaptiveInvocationCounts;
extern ZVector<long long>& adaptiveTotalTimes;
void resetAdaptiveTracing();
