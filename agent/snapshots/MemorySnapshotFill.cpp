// After the snapshot file is closed: the placeholders of the heap dump are
// filled in through a file mapping, and the class extras are appended.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "foundation/AgentLog.h"
#include "foundation/Fatal.h"
#include "foundation/JavaGlobals.h"
#include "foundation/PendingFile.h"
#include "foundation/Progress.h"
#include "snapshots/FileMemoryMapper.h"
#include "snapshots/MemorySnapshotHeap.h"
#include "snapshots/MemorySnapshotJava.h"
#include "snapshots/MemorySnapshotJava2.h"
#include "snapshots/SnapshotWriter.h"

namespace {
constexpr const char* kUnit = "MemorySnapshot.cpp";
constexpr const char* kMappingFailedText =
    "cannot map the snapshot file to memory.\n"
    "The snapshot directory possibly belongs to a file system which does not support file mapping.\n"
    "See the Help on how to customize the snapshot directory.";
}  // namespace

// Returns true, with error replaced, when the size differs from end in either direction or cannot
// be read. Otherwise error stays untouched.
bool lostBytes(i32 fd, i64 end, ZString& error) {
  struct stat st;
  if (fstat(fd, &st) == 0 && st.st_size == end) return false;
  error = ZString(kFileTruncatedText);
  return true;
}

void fillPlaceholders(const ZString& path, const PendingFile& file, i64 end, const HeapSegment& segment,
                      Progress* progress, ZString& error) {
  // The mapper takes the file's length at its creation as its reference, so bytes lost before that
  // would escape checkTruncated.
  if (lostBytes(file.descriptor(), end, error)) return;
  FileMemoryMapper mapper(path, segment.start, segment.end, file.descriptor());
  if (!mapper.isOpen()) {
    error = ZString("Cannot map file: ") + path;
    return;
  }
  logWithMemory("WSN: map 1...");
  // The passes share the progress range 52 to 95, scaled to the number of placeholders the dump
  // left behind.
  currentProgressRange->init(52, 95, placeholderCount);
  jvmtiHeapCallbacks callbacks;
  std::memset(&callbacks, 0, sizeof callbacks);
  callbacks.primitive_field_callback = &fillPrimitiveField;
  // The filter leaves out untagged objects, so only objects that were numbered reach the callback.
  // The mapper travels as user data and receives the writes.
  checkJvmtiError(mainEnv->IterateThroughHeap(JVMTI_HEAP_FILTER_UNTAGGED, nullptr, &callbacks, &mapper), kUnit, 503);
  // A failure inside a callback is kept until the heap pass has ended and is raised here, outside
  // the JVM's iteration.
  raiseHeapPassFailure();
  logWithMemory("WSN: map 2...");
  // Cleared again so that the primitive field callback of the first pass does not also run in this
  // one.
  std::memset(&callbacks, 0, sizeof callbacks);
  callbacks.heap_reference_callback = &fillReferenceField;
  // With neither a class nor an initial object given, the walk starts at the heap roots and
  // follows references from there.
  checkJvmtiError(mainEnv->FollowReferences(JVMTI_HEAP_FILTER_UNTAGGED, nullptr, nullptr, &callbacks, &mapper), kUnit,
                  513);
  raiseHeapPassFailure();
  Progress::advanceTo(progress, 98);
  // The mapper drops writes silently once it is broken, so the outcome must be asked for after
  // both passes. Truncation is tested first and wins over a page that could not be mapped.
  if (mapper.checkTruncated()) {
    error = ZString(kFileTruncatedText);
  } else if (mapper.failed) {
    error = ZString(kMappingFailedText);
  }
}

// On entry end is the length the file must have; after writing it is the new end. The early
// returns leave it unchanged.
void appendClassExtras(const PendingFile& file, i64& end, ZString& error) {
  logWithMemory("WSN: appending...");
  const i32 fd = file.duplicateDescriptor();
  if (fd == -1) {
    error = ZString("Cannot open snapshot file (append)");
    logWithMemory("WSN: appending done");
    return;
  }
  // Declared ahead of the writer, so the descriptor is closed only after the writer has been
  // destroyed.
  struct CloseAtEnd {
    i32 fd;
    ~CloseAtEnd() { ::close(fd); }
  } closeAtEnd{fd};
  if (lostBytes(fd, end, error)) {
    logWithMemory("WSN: appending done");
    return;
  }
  SnapshotWriter writer(fd, true, 0);
  writer.seekToEnd();
  writer.beginSection(37);
  for (i32 s = 0; s < classDumpInfos.capacity; s++) {
    if (classDumpInfos.states[s] != zslotFull) continue;
    ClassDumpInfo* desc = classInfoOf(classDumpInfos.keys[s], 6);
    const u32 classIndex = static_cast<u32>(objectIdOfFullTag(classDumpInfos.keys[s]));
    // The two lists are parallel: entry i of one belongs to entry i of the other, and the loop
    // below relies on equal sizes.
    if (desc->constantPoolIndexes.size != desc->constantPoolObjects.size) {
      assertionFailed("assertion failed", kUnit, 558);
    }
    // A class without entries gets no record. Otherwise the record is the byte 9, the class id, a
    // count and that many index and object pairs; a count of 2 is followed by four values.
    if (desc->constantPoolIndexes.size > 0) {
      writer.writeByte(9);
      writer.writeId(classIndex);
      writer.writeInt(static_cast<u32>(desc->constantPoolIndexes.size));
      for (i32 i = 0; i < desc->constantPoolIndexes.size; i++) {
        writer.writeInt(static_cast<u32>(desc->constantPoolIndexes.get(i)));
        writer.writeId(static_cast<u32>(desc->constantPoolObjects.get(i)));
      }
    }
    if (desc->interfaceTags.size > 0) {
      writer.writeByte(8);
      writer.writeId(classIndex);
      writer.writeInt(static_cast<u32>(desc->interfaceTags.size));
      for (i32 i = 0; i < desc->interfaceTags.size; i++) {
        // Interfaces are held as full tags and must be reduced to object ids, unlike the constant
        // pool objects above, which are written as stored.
        writer.writeId(static_cast<u32>(objectIdOfFullTag(desc->interfaceTags.get(i))));
      }
    }
  }
  writer.endSection();
  error.append(writer.getError());
  // The caller compares the file's size with this value in its last check, so it must cover the
  // extras.
  end = writer.writtenEnd();
  logWithMemory("WSN: appending done");
}
