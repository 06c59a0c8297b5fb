#pragma once

#include "foundation/Types.h"

class ThreadInfo;

// The open frames of CPU tracing around a replay of all threads: closed
// with the current times before data is read, opened again after.
void popAllFrames(ThreadInfo* thread);
void pushStackStartTimes(ThreadInfo* thread);
void pushStackStartTimesAt(ThreadInfo* thread, i64 wallNs, i64 cpuNs);
