#include "snapshots/SnapshotCommon.h"

#include "core/JavaGlobals.h"
#include "core/Options.h"
#include "database/DB.h"
#include "database/ClassLoadingProbe.h"
#include "database/StringPool.h"
#include "database/ThreadInfo.h"
#include "foundation/Fatal.h"
#include "foundation/JavaGlobals.h"
#include "foundation/ScopedLock.h"
#include "foundation/UptimeClock.h"
#include "foundation/WinTime.h"
#include "snapshots/AbstractWriter.h"
#include "snapshots/InstanceCounting.h"
#include "snapshots/ObjectEnumerator.h"
#include "snapshots/Progress.h"

namespace {

constexpr const char* kUnit = "SnapshotCommon.cpp";

bool selects(u32 mask, i32 table) { return (mask & (1u << table)) != 0; }

// A 64-bit value as the two properties name.low and name.high.
void setLongProperty(DB* db, const char* name, i64 value) {
  db->setProperty((ZString(name) + ".low").text, static_cast<i32>(value));
  db->setProperty((ZString(name) + ".high").text, static_cast<i32>(value >> 32));
}

bool forceThreadNameUpdate() {
  static const bool cached = ourOptions.hasInternalOption("_force_thread_name_update");
  return cached;
}

void refreshAllThreadNames(JNIEnv* jni) {
  jint count = 0;
  jthread* threads = nullptr;
  if (mainEnv->GetAllThreads(&count, &threads) != JVMTI_ERROR_NONE) {
    return;
  }
  for (jint i = 0; i < count; i++) {
    ThreadInfo* t = threadInfoOf(jni, threads[i]);
    if (t != nullptr) {
      t->refreshNames(jni, threads[i], true);
    }
    jni->DeleteLocalRef(threads[i]);
  }
  jvmtiDeallocate(threads);
}

void updateProperties(DB* db, u32 mask) {
  if (selects(mask, TABLE_MONITOR) && monitorProfilingStartNs != 0) {
    const i64 end = (statusWord & 0x80) != 0 ? getTimeNs() : monitorProfilingStopNs;
    setLongProperty(db, "zor.monitor.profiling.duration.ns", end - monitorProfilingStartNs);
  }
  if (selects(mask, TABLE_CPU_PROFILING) && cpuProfilingStartNs != 0) {
    setLongProperty(db, "zor.cpu.profiling.start.ns", cpuProfilingStartNs);
    setLongProperty(db, "zor.cpu.profiling.end.ns",
                    cpuProfilingStopNs != 0 ? cpuProfilingStopNs : agentUptimeClock.elapsedNs());
  }
  if (allocationRecordingStartNs != 0) {
    setLongProperty(db, "zor.allocation.recording.start.ns", allocationRecordingStartNs);
    setLongProperty(db, "zor.allocation.recording.end.ns",
                    allocationRecordingStopNs != 0 ? allocationRecordingStopNs : agentUptimeClock.elapsedNs());
  }
}

}  // namespace

void writeCommonTables(ScopedLock& lock, JNIEnv* jni, InstanceCounting* counting, DB* db, AbstractWriter* writer,
                       u32 tableMask, i32 progressFrom, i32 progressTo, Progress* progress, const i32* since,
                       bool kindBytes) {
  if (db == nullptr) {
    assertionFailed("assertion failed: value is NULL", kUnit, 106);
  }
  if (progress == nullptr) {
    assertionFailed("assertion failed: value is NULL", kUnit, 107);
  }
  if (forceThreadNameUpdate() && selects(tableMask, TABLE_THREAD) && jni != nullptr) {
    refreshAllThreadNames(jni);
  }
  if (counting != nullptr) {
    counting->flushToDB(jni);
  }
  flushUnloadedClasses(lock);
  if (objectEnumerator != nullptr) {
    ScopedLock enumeratorLock(&objectEnumerator->lock, "ObjectEnumerator.h:61");
    objectEnumerator->flushCollectedObjectAgesToDB(jni);
  }
  updateProperties(db, tableMask);
  forEachLiveThread([&](ThreadInfo* t) {
    if (t->lookedUp) {
      t->updateThreadRecord(db);
    }
  });
  setLongProperty(db, "zor.last.cpu.profiling.mode", cpuProfilingMode);
  setLongProperty(db, "zor.last.allocation.recording.mode", allocationRecordingMode);
  setLongProperty(db, "zor.uptime.ns", agentUptimeClock.elapsedNs());
  const i32 limit = ourOptions.probeTableLengthLimit;
  db->setProperty("zor.full.top.table.names", intern(DB::getTopEventTableNames(limit).text, false));
  db->setProperty("zor.event.table.limit", limit);

  i32 selected = 0;
  for (i32 i = 0; i < BUILTIN_TABLE_COUNT; i++) {
    if (selects(tableMask, i)) selected++;
  }
  if (selected == 0) {
    return;  // nothing to write (and no step to divide into)
  }
  const i32 step = (progressTo - progressFrom) / selected;
  i32 from = progressFrom;
  for (i32 i = 0; i < BUILTIN_TABLE_COUNT; i++) {
    if (!selects(tableMask, i)) {
      continue;
    }
    if (kindBytes) {
      writer->writeByte(2);
    }
    writer->writeInt(static_cast<u32>(i));
    db->table(i)->write(writer, since != nullptr ? since[i] : 0, from, from + step, progress);
    from += step;
  }
}
