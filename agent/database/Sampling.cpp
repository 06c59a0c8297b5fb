#include "database/Sampling.h"

#include "database/DB.h"
#include "database/ThreadInfo.h"
#include "database/ZFrameStorage.h"
#include "database/ZMethod.h"
#include "foundation/Fatal.h"
#include "instrumentation/Filter.h"

namespace {
constexpr u64 kMaxCpuDeltaNs = 100000000000ULL;  // 100 s
}

void addSampleTime(ThreadInfo* thread, i32 frame, i64 cpuNs, i64 nowNs) {
  i64 cpuDelta = thread->lastSampleCpuNs != 0 ? cpuNs - thread->lastSampleCpuNs : 0;
  i64 wallDelta = thread->lastSampleWallNs != 0 ? nowNs - thread->lastSampleWallNs : 0;
  thread->lastSampleCpuNs = cpuNs;
  thread->lastSampleWallNs = nowNs;
  if (frame < 1) {
    return;
  }
  if (static_cast<u64>(cpuDelta) > kMaxCpuDeltaNs) {
    cpuDelta = 0;
  }
  if (wallDelta < cpuDelta) {
    wallDelta = cpuDelta;
  }
  DB* db = ourDb;
  if (db == nullptr) {
    assertionFailed("db is NULL", "Sampling", 31);
  }
  i64 value = cpuDelta;
  for (i32 f = frame; f >= 1; f = db->frameTable->record(f, true)->parent) {
    if (value != wallDelta &&
        (allMethodsWallTime || (db->methodTable->record(methodOfFrame(f), true)->flags & METHOD_WALL_TIME) != 0)) {
      value = wallDelta;
    }
    const i32 i = db->tfi->getOrCreate(thread->threadIndex, f, true);
    checkRecordIndex(i);
    CpuProfilingRecord* r = db->cpuProfilingTable->record(i, true);
    // An unchanged record keeps its stamp, so that idle threads do not
    // resend their whole stacks with every table transfer.
    if (value != 0 || r->stamp == 0) {
      r->timeNs += value;
      r->stamp = db->generation;
    }
  }
}
