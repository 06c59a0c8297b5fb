#pragma once

#include <jni.h>

#include "foundation/FileUtils.h"
#include "foundation/Types.h"
#include "foundation/ZString.h"

class DB;
class ScopedLock;
class SnapshotWriter;
struct Progress;

// The part of the first heap dump segment that holds every placeholder:
// from behind its length field to the end of the instance and object-array
// dumps.
struct HeapSegment {
  i64 start;
  i64 end;
};

// The heap part of a memory snapshot: object indexes, thread stacks and
// class descriptions; the UTF8, LOAD CLASS and heap dump records; the GC
// roots and the modified-tables section (tables changed since the
// generation `since`). A heap with more objects than indexes ends it early
// with that text in error. The caller holds ourLock.
void writeHeapPart(ScopedLock& lock, JNIEnv* jni, DB* db, SnapshotWriter* writer, Progress* progress, i32 since,
                   ZString& error, HeapSegment& segment);
// The placeholder fill-in over the closed file; a failure's text goes to error.
void fillPlaceholders(const ZString& path, const FileIdentity& file, const HeapSegment& segment,
                      Progress* progress, ZString& error);
// The class-extras section at the end of the file; a failure's text is
// appended to error.
void appendClassExtras(const ZString& path, const FileIdentity& file, ZString& error);
