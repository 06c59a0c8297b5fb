#include "database/Clear.h"

#include "core/JavaGlobals.h"
#include "core/RecordersMustLock.h"
#include "database/CountingSupport.h"
#include "database/DB.h"
#include "database/ThreadEventBuffer.h"
#include "database/ThreadInfo.h"
#include "foundation/Fatal.h"
#include "foundation/ScopedLock.h"
#include "foundation/UptimeClock.h"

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
    processEvents(t, lock);
    resetSampleAndTracingState(t);
  });
  resetSampleAndTracingState(oldestFinishedThreads);
  DB* db = ourDb;
  if (db == nullptr) {
    assertionFailed("db is NULL", "Clear", 31);
  }
  db->cpuProfilingTable->clear();
  announceClear(db, TABLE_CPU_PROFILING);
  eventGeneration += 1;
  cpuProfilingStartNs = agentUptimeClock.elapsedNs();
  cpuProfilingStopNs = 0;
}
