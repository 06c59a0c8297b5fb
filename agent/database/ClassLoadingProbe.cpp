/*
 * Records class loads and unloads as rows of one event table, along two paths. A load appends its
 * row to the loading thread's event buffer and leaves the class tagged with a heap copy of its
 * name. An unload comes back with that tag, waits in a queue and becomes a row at the next flush.
 * Both paths depend on the table id and the mode word that createClassLoadingTable sets; until
 * then the probe counts as inactive and nothing is recorded.
 */
#include "database/ClassLoadingProbe.h"

#include <atomic>

#include <jvmti.h>

#include <new>

#include "database/DB.h"
#include "database/EventReplay.h"
#include "database/EventTable.h"
#include "database/EventTableOperations.h"
#include "database/PlayerEventAdding.h"
#include "database/StringPool.h"
#include "database/ThreadEventBuffer.h"
#include "database/ThreadInfo.h"
#include "foundation/AgentLog.h"
#include "foundation/Fatal.h"
#include "foundation/JavaGlobals.h"
#include "foundation/ScopedLock.h"
#include "foundation/UptimeClock.h"
#include "state/JavaGlobals.h"
// The probe's table is entered in the list of its top probe.

namespace {

constexpr const char* kSource = "ClassLoadingProbe";
constexpr const char* kTableDescription =
    "Class Loading\n5\nuptime_ns\n1\nthread\n0\nframe\n0\nClass\n4\nLoaded or Unloaded\n2\n";
// Column indexes follow the order of kTableDescription: time, thread and frame take 0 to 2, so the
// class is 3.
constexpr i32 kClassColumn = 3;
constexpr i32 kLoadedColumn = 4;

// The string id of "unloaded": pinned, since it is cached for the whole run.
i32 unloadedTextId = 0;

i32 unloadedText() {
  if (unloadedTextId == 0) unloadedTextId = intern("unloaded", true);
  return unloadedTextId;
}

}  // namespace

i32 classLoadingTableId = -1;
TopProbe* classLoadingProbe = nullptr;

namespace {
std::atomic<TopProbeTableEntry> topProbeTableEntry{nullptr};
// The mode word of classLoadingProbe, null with it.
std::atomic<const i32*> classLoadingProbeMode{nullptr};
}  // namespace

void setTopProbeTableEntry(TopProbeTableEntry entry) { topProbeTableEntry.store(entry); }
SynchronizedQueue& unloadedClassQueue = *new SynchronizedQueue();

// Mode 1 is enough by itself, mode 2 needs CPU sampling or tracing to be running, and other values
// mean inactive. The acquire load pairs with the release store in createClassLoadingTable: a
// thread that sees the mode word also sees the table id set before it.
bool isClassLoadingProbeActive() {
  const i32* modeWord = classLoadingProbeMode.load(std::memory_order_acquire);
  if (modeWord == nullptr) return false;
  const i32 mode = __atomic_load_n(modeWord, __ATOMIC_RELAXED);
  return mode == 1 || (mode == 2 && isCpuSamplingOrTracingActive());
}

void createClassLoadingTable(const ZString& probeClassName) {
  ScopedLock lock(&ourLock, "ClassLoadingProbe:36");
  if (classLoadingTableId != -1) return;
  DB* db = requireDb(kSource, 38);
  classLoadingTableId = db->createEventTable(ZString(kTableDescription));
  if (classLoadingTableId == -1) {
    logMessage("warning: failed to create Class Loading probe");
    return;
  }
  const TopProbeTableEntry entry = topProbeTableEntry.load();
  if (entry == nullptr) {  // a library without the probes
    logMessage("warning: failed to create Class Loading probe");
    return;
  }
  const TopProbeEntry made = entry(probeClassName, classLoadingTableId);
  classLoadingProbe = made.probe;
  // Stored last, since this pointer is what switches recording on; stored earlier, a loading
  // thread could append rows with table id -1.
  classLoadingProbeMode.store(made.mode, std::memory_order_release);
}

void recordClassLoaded(JNIEnv* env, jclass klass) {
  if (!isClassLoadingProbeActive()) return;
  // Starts as DEAD so that a failed GetPhase ends in the return below.
  jvmtiPhase phase = JVMTI_PHASE_DEAD;
  mainEnv->GetPhase(&phase);
  if (phase != JVMTI_PHASE_LIVE && phase != JVMTI_PHASE_START) return;
  if (threadInfoOf(env, nullptr) == nullptr) return;
  ZString name;
  getClassName(name, klass, "");
  if (name.length == 0) return;
  const i32 table = classLoadingTableId;
  const i32 row = appendCreateRow(env, table);
  if (row == 0) return;
  appendSetStringColumn(env, table, row, kClassColumn, new ZString(name));
  appendSetStringColumn(env, table, row, kLoadedColumn, new ZString("loaded"));
  ZString* tag = new ZString(name);
  classLoadingEnv->SetTag(klass, ownedTag(FreedTagOwner::classLoading, reinterpret_cast<uintptr_t>(tag)));
  jlong stored = 0;
  // The tag is read back because SetTag's result is not looked at. If none was stored, no
  // ObjectFree event would ever return the name, so it is freed here; otherwise queueUnloadedClass
  // takes it over.
  classLoadingEnv->GetTag(klass, &stored);
  if (stored == 0) delete tag;
}

void queueUnloadedClass(ZString* tag) {
  if (tag == nullptr) return;
  if (isClassLoadingProbeActive()) {
    unloadedClassQueue.push(tag);
  } else {
    delete tag;
  }
}

// The queue is drained before the buffers are replayed. The other way round, a class loaded and
// unloaded between the two steps would get its "unloaded" row ahead of its "loaded" row. The names
// drained are owned here, and each is deleted whether or not it yields a row.
void flushUnloadedClasses(ScopedLock& lock) {
  ZVector<ZString*> names;
  unloadedClassQueue.drainTo(names);
  if (names.size == 0) return;
  processEventsOfAllThreads(lock);
  for (i32 i = 0; i < names.size; i++) {
    ZString* name = names.get(i);
    names.set(i, nullptr);
    // Asked again for each name, since the probe may have gone inactive after the name was queued.
    // The row's time is that of this flush, not of the unload.
    if (isClassLoadingProbeActive()) {
      EventRecord* r = createEventRow(lock, classLoadingTableId, nextEventRowId(), agentUptimeClock.elapsedNs(), 0, 0);
      setUnloadColumns(lock, r, intern(name->text, false), unloadedText());
    }
    delete name;
  }
}

void setUnloadColumns(ScopedLock&, EventRecord* row, i32 classNameId, i32 textId) {
  if (row == nullptr || classLoadingTableId < 0) return;
  DB* db = requireDb(kSource, 72);
  try {
    EventTable* table = eventTableOf(db, classLoadingTableId);
    if (table == nullptr) return;
    table->setIntColumn(row, kClassColumn, classNameId);
    table->setIntColumn(row, kLoadedColumn, textId);
    // Stamped after both columns are set, so an allocation failure in between skips the stamp and
    // is only reported.
    row->stamp = db->generation;
  } catch (const std::bad_alloc&) {
    reportCaughtException(kSource, 85);
  }
}
