#pragma once

#include <jni.h>

#include "foundation/FileUtils.h"
#include "foundation/Types.h"
#include "foundation/ZString.h"

class InstanceCounting;
class ScopedLock;

// Writes a whole snapshot file behind an open descriptor, which it closes:
// the header, the tables and, with flag 0x1, the heap (classes, objects,
// arrays, GC roots), the placeholder fill-in through a file mapping and the
// class extras. The text of the first failure is appended to error
// (nothing when the snapshot is complete). The fill-in and the append touch
// the file only while its path still names the file of `file`. The caller
// holds ourLock (lock) with the other threads suspended.
void writeMemorySnapshot(ZString& error, ScopedLock& lock, JNIEnv* jni, i32 fd, i32 progressSocket,
                         const ZString& path, i64 flags, InstanceCounting* counting, const FileIdentity& file);

// The value of the header's snapshot_flags for a capture's flags word.
i64 snapshotFlagsValue(i64 flags);
