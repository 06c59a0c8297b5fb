#pragma once

#include <jni.h>

#include "foundation/Types.h"
#include "foundation/ZString.h"

class DB;
class PendingFile;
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
// True (with kFileTruncatedText in error) when the file behind fd is no
// longer end bytes long: another process took bytes from it.
bool lostBytes(i32 fd, i64 end, ZString& error);
// The placeholder fill-in over the written file, which must still be end
// bytes long (path names it in the log and the texts); a failure's text
// goes to error.
void fillPlaceholders(const ZString& path, const PendingFile& file, i64 end, const HeapSegment& segment,
                      Progress* progress, ZString& error);
// The class-extras section at the end of the file, which must still be end
// bytes long; end becomes the new length. A failure's text is appended to
// error.
void appendClassExtras(const PendingFile& file, i64& end, ZString& error);
