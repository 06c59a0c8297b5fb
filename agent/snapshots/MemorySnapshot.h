#pragma once

#include <jni.h>

#include "foundation/Types.h"
#include "foundation/ZString.h"

class InstanceCounting;
class PendingFile;
class ScopedLock;

// Writes a whole snapshot file behind an open descriptor, which it closes:
// the header, the tables and, with flag 0x1, the heap (classes, objects,
// arrays, GC roots), the placeholder fill-in through a file mapping and the
// class extras. fd is a descriptor of `file`, which the fill-in and the
// append open again; path is the name the file will have. The text of the
// first failure is appended to error (nothing when the snapshot is
// complete, which includes that nobody took bytes from the file). The
// caller holds ourLock (lock) with the other threads suspended.
void writeMemorySnapshot(ZString& error, ScopedLock& lock, JNIEnv* jni, i32 fd, i32 progressSocket,
                         const ZString& path, i64 flags, InstanceCounting* counting, const PendingFile& file);

// The value of the header's snapshot_flags for a capture's flags word.
i64 snapshotFlagsValue(i64 flags);
