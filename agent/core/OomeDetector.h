#pragma once

#include "foundation/ZString.h"

// The watcher of the heap dump that the JVM writes by itself when it runs
// out of memory: the body of the agent thread "ZORAgent-OomeSnapshotDetector".
// The first time the dump file appears or changes, its path is recorded in
// the profiling database as a snapshot value (4113); then the thread ends.

inline constexpr i64 kOomeSnapshotValue = 4113;
inline constexpr i32 kOomePollMs = 3000;

// The two paths watched for a "-XX:HeapDumpPath=" value (or the current
// directory) p1: p1 itself and p1 + "/java_pid<pid>.hprof".
ZString oomeDumpFileInDirectory(const ZString& heapDumpPath, i32 pid);

// Polls until a dump shows up; pollMs between looks, waiting as an agent
// thread waits (AgentThreads.h). Returns the path reported, or an empty text
// when there is nothing to watch or the JVM is exiting.
ZString watchOomeHeapDumpEvery(i32 pollMs);

// The thread body: watchOomeHeapDumpEvery(kOomePollMs).
void watchOomeHeapDump();
