/*
 * Drops recorded data one kind at a time while the recorders stay on. The running call and object
 * counters are not zeroed: their records are rebased, so that counting continues from the old
 * totals. The CPU and allocation paths share a pattern: make recorders lock, rebase, reset
 * per-thread state, clear the table, announce it, restart the time span. Monitors are handed to
 * clearMonitors, and telemetry empties its ring directly.
 */
#include "database/Clear.h"

#include "database/AllocationDataHooks.h"
#include "database/CountingSupport.h"
#include "database/DB.h"
#include "database/Monitors.h"
#include "database/ThreadEventBuffer.h"
#include "database/ThreadInfo.h"
#include "database/Tracing.h"
#include "foundation/Fatal.h"
#include "foundation/ScopedLock.h"
#include "foundation/UptimeClock.h"
#include "foundation/WinTime.h"
#include "state/JavaGlobals.h"
#include "state/RecordersMustLock.h"

namespace {

void resetSampleAndTracingState(ThreadInfo* thread) {
  thread->resetTracingState();
  thread->lastSampleCpuNs = 0;
  thread->lastSampleWallNs = 0;
}

// Stamps the record that announces the clearing of table index.
void announceClear(DB* db, i32 index) {
  db->tableGenerationTable->touch(index, db->generation);
}

}  // namespace

void clearCpuProfilingData(ScopedLock& lock) {
  RecordersMustLock recorders;
  rebaseCallCounts(lock);
  forEachLiveThread([&](ThreadInfo* t) {
    // Replayed before the table is cleared, so that events buffered earlier vanish with the old
    // data instead of turning up in the new. The thread's tracing state is reset only after its
    // replay.
    processEvents(t, lock);
    resetSampleAndTracingState(t);
  });
  resetSampleAndTracingState(oldestFinishedThreads);
  DB* db = requireDb("Clear", 31);
  db->cpuProfilingTable->clear();
  announceClear(db, TABLE_CPU_PROFILING);
  resetAdaptiveTracing();
  eventGeneration += 1;
  cpuProfilingStartNs = agentUptimeClock.elapsedNs();
  cpuProfilingStopNs = 0;
}

void clearAllocationRecordingData(ScopedLock& lock) {
  RecordersMustLock recorders;
  rebaseAllocObjectCounts(lock);
  forEachLiveThread([](ThreadInfo* t) { t->allocationSampleCounter = 0; });
  if (allocationDataHooks.clearAllocationInfo != nullptr) allocationDataHooks.clearAllocationInfo();
  DB* db = requireDb("Clear", 66);
  db->allocInfoTable->clear();
  announceClear(db, TABLE_ALLOC_INFO);
  allocationRecordingStartNs = agentUptimeClock.elapsedNs();
  allocationRecordingStopNs = 0;
}

void clearMonitorProfilingData(ScopedLock& lock) {
  // This start time comes from getTimeNs, while the CPU and allocation ones come from
  // agentUptimeClock, so they must not be compared with each other.
  monitorProfilingStartNs = getTimeNs();
  clearMonitors(lock);
}

void clearTelemetryCharts(ScopedLock&) {
  DB* db = requireDb("Clear", 76);
  ZRollingArray<TelemetryRecord>& ring = db->teleTable->records;
  // Walks the window before the ring is cleared, while start and end still enclose the old
  // records. The negative generation marks each as deleted.
  for (i32 i = ring.start; i < ring.end; i++) {
    TelemetryRecord* r = ring.get(i);
    r->values.size = 0;
    r->values.ensureIndex(11);
    r->stamp = -db->generation;
    r->threadStates.size = 0;
    r->hasThreadStates = false;
  }
  db->teleTable->clear();
  // Read after clear(), so it is the start index of the emptied ring.
  db->setProperty("zor.telemetry.new.start.index", ring.start);
}
