#include "database/Sampling.h"

#include "database/DB.h"
#include "database/Filter.h"
#include "database/ThreadInfo.h"
#include "database/ZFrameStorage.h"
#include "database/ZFrameStorageJava.h"
#include "database/ZMethod.h"
#include "foundation/Fatal.h"
#include "state/JavaGlobals.h"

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
  DB* db = requireDb("Sampling", 31);
  // A thread idle in the same frame as at its last charged sample, with no
  // frame timed in wall clock on its path, adds nothing: its records exist
  // (a clearing changes the event generation).
  StackConversionCache* cache = thread->sampledStack;
  if (cache != nullptr && cpuDelta == 0 && cache->chargedFrame == frame &&
      cache->chargedGeneration == eventGeneration && !cache->chargedPathWallTime) {
    return;
  }
  bool pathWallTime = false;
  i64 value = cpuDelta;
  for (i32 f = frame; f >= 1; f = db->frameTable->record(f, true)->parent) {
    if (!pathWallTime &&
        (allMethodsWallTime || (db->methodTable->record(methodOfFrame(f), true)->flags & METHOD_WALL_TIME) != 0)) {
      pathWallTime = true;
      value = wallDelta;
    }
    CpuProfilingRecord& r = thread->cpuRecordOf(f);
    // An unchanged record keeps its stamp, so that idle threads do not
    // resend their whole stacks with every table transfer.
    if (value != 0 || r.stamp == 0) {
      r.timeNs += value;
      r.stamp = db->generation;
    }
  }
  if (cache != nullptr) {
    cache->chargedFrame = frame;
    cache->chargedGeneration = eventGeneration;
    cache->chargedPathWallTime = pathWallTime;
  }
}
