/*
 * Runs one capture from start to end on the calling thread and decides what still happens after a
 * failure. A single SnapshotWriter streams header, tables and heap. It is then destroyed and its
 * descriptor closed, because the later heap steps go back into the same file through PendingFile.
 * Each later step runs only while result is empty, so the first failure is the one reported,
 * whereas the cleanup runs either way. Small guard structs release the global state when an
 * exception leaves early.
 */
#include "snapshots/MemorySnapshot.h"

#include <unistd.h>

#include <memory>

#include "database/DB.h"
#include "database/StringPool.h"
#include "foundation/AgentLog.h"
#include "foundation/Fatal.h"
#include "foundation/PendingFile.h"
#include "foundation/Progress.h"
#include "foundation/ScopedLock.h"
#include "snapshots/MemorySnapshotHeap.h"
#include "snapshots/MemorySnapshotJava.h"
#include "snapshots/MemorySnapshotJava2.h"
#include "snapshots/ObjectGenerations.h"
#include "snapshots/SnapshotCommon.h"
#include "snapshots/SnapshotWriter.h"
#include "state/JavaGlobals.h"

namespace {
constexpr const char* kUnit = "MemorySnapshot.cpp";

// The descriptor, closed on every way out unless closed before.
struct Descriptor {
  i32 fd;
  ~Descriptor() { closeNow(); }
  void closeNow() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// The current progress range for one snapshot, freed on every way out.
struct CurrentRange {
  explicit CurrentRange(Progress* progress) {
    // A range left in the global by earlier work is freed here, not leaked.
    delete currentProgressRange;
    currentProgressRange = new ProgressRange(progress);
  }
  ~CurrentRange() { release(); }
  void release() {
    delete currentProgressRange;
    currentProgressRange = nullptr;
  }
};

// The heap state of a memory snapshot, released on every way out, so that
// a capture that failed leaves nothing behind for the next one.
struct HeapStateRelease {
  bool memory;
  ~HeapStateRelease() {
    if (memory) releaseHeapState();
  }
};
}  // namespace

i64 snapshotFlagsValue(i64 flags) {
  // Exactly one of 0x4000 and 0x8000 is set, by the capability bit 0x400. Flags of 0x1 become
  // 0x4201 with that bit and 0x8201 without it.
  return flags | 0x200 | ((capabilityWord & 0x400) != 0 ? 0x4000 : 0x8000);
}

void writeMemorySnapshot(ZString& error, ScopedLock& lock, JNIEnv* jni, i32 fd, i32 progressSocket,
                         const ZString& path, i64 flags, InstanceCounting* counting, const PendingFile& file) {
  // Declared before the writer, so on an exception the writer is destroyed while the descriptor is
  // still open.
  Descriptor descriptor{fd};
  const bool memory = (flags & 0x1) != 0;
  HeapStateRelease heapState{memory};
  logWithMemory(ZString("WSN: starting ") + path);
  DB* db = requireDb(kUnit, 31);
  auto writer = std::make_unique<SnapshotWriter>(fd, true, 0);
  if (memory) {
    for (i32 i = 0; i < ROOT_KIND_COUNT; i++) {
      rootKindNameIds[i] = static_cast<u32>(intern(kRootKindNames[i], false));
    }
  }
  writeSnapshotHeader(db, writer.get(), snapshotFlagsValue(flags), kSnapshotFormat);
  Progress progress{(flags & 0x800) != 0 ? 0u : static_cast<u32>(progressSocket), 0};
  CurrentRange range(&progress);
  Progress::advanceTo(&progress, 1);
  if (memory) {
    logMessage("WSN: generation to be advanced...");
    advanceGeneration(jni, ZString("Captured snapshot ") + fileNameOf(path));
    logWithMemory("WSN: generation advanced");
  }
  captureStep("tables");
  writer->beginSection(37);
  // Without a heap the tables take the progress range 10 to 90; with one they stop at 15, as the
  // heap part continues from 16.
  writeCommonTables(lock, jni, counting, db, writer.get(), kAllTables, 10, memory ? 15 : 90, &progress, nullptr,
                    true);
  writer->endSection();
  logWithMemory("WSN: tables written");
  const i32 since = db->generation;
  // Records stamped from here on carry a newer generation than since, which the heap part hands to
  // its second table pass.
  db->generation += 1;

  ZString heapError;
  HeapSegment segment{0, 0};
  if (memory) {
    captureStep("heap");
    writeHeapPart(lock, jni, db, writer.get(), &progress, since, heapError, segment);
  }
  logWithMemory("WSN: heap segment closed");
  // A heap error takes precedence over the writer's own. Both this and the end position must be
  // read before the writer is destroyed.
  ZString result = heapError.length > 0 ? heapError : writer->getError();
  i64 end = writer->writtenEnd();
  writer.reset();
  descriptor.closeNow();

  if (memory && result.length == 0) {
    captureStep("map");
    fillPlaceholders(path, file, end, segment, &progress, result);
  }
  logWithMemory("WSN: map done");
  if (memory) {
    if (result.length == 0) {
      captureStep("append");
      appendClassExtras(file, end, result);
    }
    // Has to follow appendClassExtras, which reads classDumpInfos. The heapState guard calls it
    // again on return, so it must stand being repeated.
    releaseHeapState();
  }
  if (result.length == 0) {
    // The return value is not needed, since the text lands in result. By now end includes the
    // appended extras.
    lostBytes(file.descriptor(), end, result);
  }
  collectStrings(lock);
  range.release();
  Progress::advanceTo(&progress, 99);
  logWithMemory("WSN: done");
  if (result.length > 0) {
    logWithMemory(ZString("WSN: write error: ") + result);
  }
  error.append(result);
}
