/*
 * Writes the parts that open a snapshot and the database tables that follow, and looks up
 * snapshots by name. The header goes out as a file prefix and one section, with a fixed-width
 * object count left to be patched later. For the tables, pending data held outside the database is
 * first folded into it and properties are set, and only then are the selected tables written, so
 * the order inside writeCommonTables decides what a reader sees. Both table writing and name
 * lookup rely on the caller's lock.
 */
#include "snapshots/SnapshotCommon.h"

#include <cstring>
#include <ctime>

#include "database/ClassLoadingProbe.h"
#include "database/DB.h"
#include "database/EventTable.h"
#include "database/StringPool.h"
#include "database/ThreadInfo.h"
#include "foundation/AbstractWriter.h"
#include "foundation/AgentLog.h"
#include "foundation/Fatal.h"
#include "foundation/JavaGlobals.h"
#include "foundation/Progress.h"
#include "foundation/ScopedLock.h"
#include "foundation/UptimeClock.h"
#include "foundation/WinTime.h"
#include "snapshots/HeaderMap.h"
#include "snapshots/InstanceCounting.h"
#include "snapshots/ObjectEnumerator.h"
#include "snapshots/SnapshotWriter.h"
#include "state/JavaGlobals.h"
#include "state/Options.h"

namespace {

constexpr const char* kUnit = "SnapshotCommon.cpp";

// Mask 0x5 selects tables 0 and 2; table must stay below 32 for the shift to be defined.
bool selects(u32 mask, i32 table) { return (mask & (1u << table)) != 0; }

// A 64-bit value as the two properties name.low and name.high.
void setLongProperty(DB* db, const char* name, i64 value) {
  // The low half may come out negative: 0x1FFFFFFFF is stored as low -1 and high 1, so a reader
  // must join the low half as unsigned.
  db->setProperty((ZString(name) + ".low").text, static_cast<i32>(value));
  db->setProperty((ZString(name) + ".high").text, static_cast<i32>(value >> 32));
}

bool forceThreadNameUpdate() {
  static const bool cached = ourOptions.hasInternalOption("_force_thread_name_update");
  return cached;
}

// Best effort: when the thread list can't be had, the names stay as they are. Each local reference
// is dropped inside the loop so that many threads do not fill the local reference table.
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

// A recording that never started has start 0 and gets no properties. One that is still running is
// given the current time as its end, so a snapshot taken midway still has a usable range. The
// allocation range does not depend on the mask.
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

void writeOidCountPlaceholder(SnapshotWriter* writer) {
  writer->writeCString("oid_count");
  // The position must be taken between name and value, because patchOidCount writes a string of
  // the same ten-character width exactly there.
  writer->recordOidCountPosition();
  writer->writeString(ZString(static_cast<long long>(0), 10, ' '));
}

void writeSnapshotHeader(DB* db, SnapshotWriter* writer, i64 snapshotFlags, u32 format) {
  if (db == nullptr) {
    assertionFailed("assertion failed: value is NULL", kUnit, 20);
  }
  const i64 creationMs = static_cast<i64>(time(nullptr)) * 1000;
  // 18 magic characters, the zero byte, a 4-byte format and an 8-byte time make up the 31-byte
  // prefix.
  for (const char* c = kSnapshotMagic; *c != 0; c++) {
    writer->writeByte(static_cast<u8>(*c));
  }
  writer->writeByte(0);
  writer->writeInt(format);
  writer->writeLong(static_cast<u64>(creationMs));

  HeaderMap header;
  header.put("header", "Zorvane Java Profiler snapshot, https://www.zorvane.com\n");
  header.put("snapshot_version", "90");
  header.put("created_by_version", "Zorvane Java Profiler 2031.4-b277");
  header.put("agent_version", "Zorvane Java Profiler 2031.4-b277");
  header.put("platform", "win64");
  header.put("session_id", withNumber("", db->sessionId));
  header.put("session_name", db->sessionName);
  header.put("snapshot_flags", withNumber("", snapshotFlags));
  header.put("creation_time_ms", withNumber("", creationMs));
  header.put("sizeof_pointer", "8");

  writer->beginSection(37);
  writer->writeByte(1);
  // One more than the map holds, for the oid_count pair written after the loop.
  writer->writeInt(static_cast<u32>(header.keys.size + 1));
  for (i32 i = 0; i < header.keys.size; i++) {
    writer->writeString(header.keys.get(i));
    writer->writeString(header.values.get(i));
  }
  writeOidCountPlaceholder(writer);
  for (i32 id = 32; id < 128; id++) {
    EventTable* table = db->eventTables[id];
    if (table == nullptr) {
      continue;
    }
    writer->writeByte(3);
    writer->writeInt(static_cast<u32>(id));
    writer->writeString(table->description);
  }
  writer->endSection();
  if (ourOptions.hasInternalOption("_dump_stack")) {
    logStackDump("_dump_stack: write header");
  }
}

bool findSnapshotRecord(ScopedLock&, const ZString& name) {
  DB* db = ourDb;
  if (db == nullptr) {
    assertionFailed("db is NULL", kUnit, 254);
  }
  SnapshotTable* table = db->snapshotTable;
  const i32 emptyStamp = table->records.emptyValue.stamp;
  for (i32 index = 0; index < table->records.capacity; index++) {
    const SnapshotRecord* r = table->records.get(index, false);
    // Slots never filled still carry the default stamp; they and records with stamp 0 do not count
    // as snapshots.
    if (r == nullptr || r->stamp == emptyStamp || r->stamp == 0) {
      continue;
    }
    checkRecordIndex(r->nameId);
    const StringRecord* s = db->stringTable->record(r->nameId, true);
    if (s->stamp != 0 && s->text != nullptr && std::strlen(s->text) == static_cast<size_t>(name.length) &&
        std::memcmp(s->text, name.text, static_cast<size_t>(name.length)) == 0) {
      return true;
    }
  }
  return false;
}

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
  // The flush expects the enumerator's lock to be held already; it is taken inside the caller's
  // lock, and other code must keep that order.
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
  // Integer division: for a range of 0 to 100 and three tables step is 33 and the last table ends
  // at 99, not 100.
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
    // since is indexed by table number, not by position among the selected ones.
    db->table(i)->write(writer, since != nullptr ? since[i] : 0, from, from + step, progress);
    from += step;
  }
}
