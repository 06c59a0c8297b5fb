#pragma once

#include "foundation/Types.h"
#include "foundation/ZVector.h"

class ScopedLock;
class ThreadInfo;

// When a Java thread ends its record goes, but its data stays in the
// database under its serial and thread index. Only the most recently ended
// threads (the option deadthreadlimit, 50 by default) keep their data apart:
// older ones are merged into the pseudo thread oldestFinishedThreads, their
// thread indexes are reused, and their ThreadRecords are removed once no
// monitor, exception, telemetry or event record names their serial.

// Serials of ended threads not merged yet, in end order.
extern ZVector<int>& finishedThreads;
// Index in finishedThreads where merging starts.
extern i32 mergeStart;
// A merge has run: only then are dead thread records collected.
extern bool mergeHappened;
extern u32 threadEndCount;
extern u32 deadThreadCollections;
// The internal option _disable_thread_gc, read at the first thread end that
// needs it: -1 not read yet, 0 or 1.
extern i32 threadGcDisabled;

// The ending thread's part, with ourLock held, after its thread-local
// storage was cleared and before the record is destroyed.
void onThreadEnd(ThreadInfo* thread, ScopedLock& lock);
// Removes the ThreadRecords of merged threads that nothing refers to.
void collectDeadThreads(ScopedLock& lock);
