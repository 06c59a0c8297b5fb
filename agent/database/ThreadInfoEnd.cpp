// Thread end: the ended thread's data kept apart, merged into the oldest
// finished threads, and the collection of dead thread records.
#include "database/AllocationDataHooks.h"
#include "database/DB.h"
#include "database/EventTable.h"
#include "database/Exceptions.h"
#include "database/Monitors.h"
#include "database/StringPool.h"
#include "database/ThreadEnd.h"
#include "database/ThreadEventBuffer.h"
#include "database/ThreadInfo.h"
#include "database/Tracing.h"
#include "foundation/AgentLog.h"
#include "foundation/Fatal.h"
#include "foundation/ScopedLock.h"
#include "foundation/UptimeClock.h"
#include "state/JavaGlobals.h"
#include "state/Options.h"

ZVector<int>& finishedThreads = *new ZVector<int>(100);
i32 mergeStart = 0;
bool mergeHappened = false;
u32 threadEndCount = 0;
u32 deadThreadCollections = 0;
i32 threadGcDisabled = -1;

namespace {

constexpr const char* kUnit = "ThreadInfo";

bool threadGcOff() {
  if (threadGcDisabled == -1) threadGcDisabled = ourOptions.hasInternalOption("_disable_thread_gc") ? 1 : 0;
  return threadGcDisabled == 1;
}

void addSerial(ZSet<int>& set, i32 serial) {
  // Serials start at 1, so 0 in a record names no thread.
  if (serial != 0) set.add(serial);
}

// Folds the data of the threads with these serials into the oldest finished
// threads and gives their thread indexes back.
void mergeFinishedThreads(ScopedLock& lock, const ZSet<int>& serials) {
  // Exceptions and monitor events are dealt with before the loop below clears the thread indexes
  // and gives them back.
  mergeFinishedThreadExceptions(lock, &serials);
  flushMonitorEvents(lock, &serials);
  if (allocationDataHooks.flushCollectedObjectAges != nullptr) allocationDataHooks.flushCollectedObjectAges();
  DB* db = requireDb(kUnit, 397);
  const i32 generation = db->generation;
  db->threadTable->forEachRecord([&](i32, ThreadRecord& r) {
    if (r.stamp < 1 || !serials.contains(r.serial)) return;
    // Index 0 marks a thread that is already merged; merging it again would put index 0 into the
    // pool.
    if (r.threadIndex == 0) assertionFailed("assertion failed", kUnit, 411);
    db->tfi->flushToOldest(r.threadIndex);
    // Given back only after its frame map is gone; otherwise the next thread to get the index
    // would inherit this thread's frames.
    threadIndexPool.release(r.threadIndex);
    r.threadIndex = 0;
    r.stamp = generation;
  });
}

}  // namespace

// Completes the thread's data under its own index before any merge: the pending events are
// replayed, the frames still open are closed, and the allocations are flushed. Only then does its
// serial join finishedThreads.
void onThreadEnd(ThreadInfo* thread, ScopedLock& lock) {
  DB* db = requireDb(kUnit, 349);
  ThreadRecord* record = db->threadTable->record(thread->threadRecordIndex, true);
  record->endTimeNs = agentUptimeClock.elapsedNs();
  record->stamp = db->generation;
  processEvents(thread, lock);
  // Frames still open here were left by an exception that ended the thread
  // (they report no exit): they are charged up to its end.
  popAllFrames(thread);
  if (allocationDataHooks.flushThreadAllocationData != nullptr) allocationDataHooks.flushThreadAllocationData(thread);

  // Set before this thread is added: with statusWord 0 and 30 earlier ends, mergeStart becomes 30,
  // and this thread is the first that can be merged.
  if (statusWord != 0) {
    mergeStart = 0;
  } else if (mergeStart == 0) {
    // Nothing records: the threads that ended before keep their data apart.
    mergeStart = finishedThreads.size;
  }
  finishedThreads.add(thread->serial);
  // The record is destroyed after this, so it must leave the set that forEachLiveThread walks.
  allThreads.remove(thread);

  const i32 limit = ourOptions.deadThreadLimit;
  // The slack of 10 makes merges run in batches. With limit 50 and mergeStart 0, the 61st entry
  // gives end 11: entries 0 to 10 are merged and 50 remain. With mergeStart 30 nothing is merged
  // until there are 81 entries.
  if (finishedThreads.size > limit + 10) {
    ZSet<int> serials(100);
    const i32 end = finishedThreads.size - limit;
    for (i32 i = mergeStart; i < end; i++) serials.add(finishedThreads.get(i));
    if (serials.size > 0) {
      mergeFinishedThreads(lock, serials);
      // Serials are unique, so the size of the set equals the length of the merged range.
      finishedThreads.removeRange(mergeStart, mergeStart + serials.size);
      mergeHappened = true;
    }
  }

  threadEndCount += 1;
  if (threadEndCount % 128 == 0) {
    // As 512 is a multiple of 128, every fourth pass through here can also collect thread records.
    if (!threadGcOff() && mergeHappened && threadEndCount % 512 == 0) collectDeadThreads(lock);
    collectStrings(lock);
  }
}

void collectDeadThreads(ScopedLock&) {
  const i64 start = agentUptimeClock.elapsedMs();
  DB* db = requireDb(kUnit, 249);
  // Gathers the serials that monitor, exception, telemetry and event records still name; the
  // second pass keeps the threads found here.
  ZSet<int> named(db->threadTable->records.capacity);
  db->monitorTable->forEachRecord([&](i32, MonitorRecord& r) {
    if (r.stamp < 1) return;
    addSerial(named, r.ownerThread);
    addSerial(named, r.threadSerial);
  });
  db->exceptionTable->forEachRecord([&](i32, ExceptionRecord& r) {
    if (r.stamp >= 1) addSerial(named, r.threadSerial);
  });
  db->teleTable->forEachRecord([&](i32, TelemetryRecord& r) {
    for (i32 i = 0; i < r.threadStates.size; i++) addSerial(named, r.threadStates.get(i).serial);
  });
  db->eventTable->forEachRecord([&](i32, EventRecord& r) {
    if (r.stamp < 1) return;
    EventTable* table = eventTableOf(db, r.tableId);
    // A table without a thread column has a negative threadColumn, and its events keep no thread
    // record alive.
    if (table != nullptr && table->threadColumn >= 0) addSerial(named, table->getIntColumn(&r, table->threadColumn));
  });

  i32 total = 0;
  i32 removed = 0;
  const i32 generation = db->generation;
  db->threadTable->forEachRecord([&](i32 index, ThreadRecord& r) {
    if (r.stamp < 1) return;
    total++;
    // A positive index means the thread is live or not merged yet, so its record stays even if
    // nothing names it.
    if (r.threadIndex > 0 || named.contains(r.serial)) return;
    removed++;
    r = ThreadRecord{};
    // Must follow the reset, which would overwrite it; the negative stamp makes later scans skip
    // the record.
    r.stamp = -generation;
    db->threadTable->ids.release(index);
  });

  ZString line("TRN: gc #");
  line.append(static_cast<long long>(deadThreadCollections));
  line.append(" ");
  line.append(total);
  line.append("-");
  line.append(removed);
  // With 120 records and 20 removed the line reads "120-20=100"; with none removed it stops at
  // "120-0".
  if (removed >= 1) {
    line.append("=");
    line.append(total - removed);
  }
  line.append(" ms=");
  line.append(static_cast<long long>(agentUptimeClock.elapsedMs() - start));
  logMessage(line);
  deadThreadCollections += 1;
}
