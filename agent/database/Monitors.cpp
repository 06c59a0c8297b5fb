/*
 * Measures how long threads block on or wait for monitors, summed by thread, owner, monitor class
 * and frame. The JVMTI callbacks run on the affected thread and append start and end events to its
 * buffer; on replay, onMonitorStart remembers the start time and owner per thread, and
 * onMonitorEnd adds the elapsed time to a record. monitorIndex maps keys to records, and
 * monitorStarts holds at most one open start per thread; both are shared with the flush and clear
 * functions. Optionally, each block or wait is also written as a row of an event table.
 */
#include "database/Monitors.h"

#include "database/DB.h"
#include "database/PlayerEventAdding.h"
#include "database/StringPool.h"
#include "database/ThreadEventBuffer.h"
#include "database/ThreadInfo.h"
#include "database/ZNodeTree.h"
#include "foundation/AgentLog.h"
#include "foundation/Fatal.h"
#include "foundation/JavaGlobals.h"
#include "foundation/ScopedLock.h"
#include "foundation/UptimeClock.h"
#include "foundation/WinTime.h"
#include "state/JavaGlobals.h"
#include "state/Options.h"

namespace {

constexpr const char* kUnit = "Monitors";
constexpr i32 kMapCapacity = 1024;

// The calling thread's record when the handlers are to record anything.
ThreadInfo* recordingThread(JNIEnv* env) {
  // vmDead is tested before any JVMTI call is made. A null result tells the handlers to do nothing
  // at all.
  if ((statusWord & 0x80) == 0 || monitorSwitches.emptyCallback || vmDead) return nullptr;
  jvmtiPhase phase = JVMTI_PHASE_DEAD;
  if (mainEnv->GetPhase(&phase) != JVMTI_ERROR_NONE || phase != JVMTI_PHASE_LIVE) return nullptr;
  return threadInfoOf(env, nullptr);
}

// Some object or class was tagged since the tags were last reset: only then
// does a clearing walk the heap.
std::atomic<bool> tagsSet{false};

// JVMTI reports an untagged object as tag 0, so 0 means that no class id is cached yet.
jlong tagOf(jobject object, i32 line) {
  jlong tag = 0;
  checkJvmtiError(monitorClassEnv->GetTag(object, &tag), kUnit, line);
  return tag;
}

// A registered record under key, filled with the key's fields.
i32 newMonitorRecord(DB* db, const MonitorKey& key) {
  const i32 i = db->monitorTable->ids.allocate();
  monitorIndex->put(key, i);
  MonitorRecord* r = db->monitorTable->record(i, true);
  r->threadSerial = key.threadSerial;
  r->frame = key.frame;
  r->ownerThread = key.ownerThread;
  r->monitorClassId = key.monitorClassId;
  r->stamp = db->generation;
  return i;
}

// 0 stands for "no record", so index 0 is never usable as one.
i32 recordOfKey(const MonitorKey& key) {
  const i32 slot = monitorIndex->indexOf(key);
  return slot == -1 ? 0 : monitorIndex->values[slot];
}

// Under ourLock: the record of the thread (TLS is cleared under the lock
// before a record goes, so the owner cannot vanish while it is read).
i32 serialOfThread(JNIEnv* env, jthread thread) {
  ScopedLock lock(&ourLock, "Monitors:91");
  ThreadInfo* t = threadInfoOf(env, thread);
  return t == nullptr ? 0 : t->serial;
}

}  // namespace

MonitorSwitches monitorSwitches;
ZMap<MonitorKey, int>* monitorIndex = new ZMap<MonitorKey, int>(kMapCapacity);
// Open block or wait of each thread by its serial. An entry with start time 0 is closed.
ZMap<int, MonitorStart>* monitorStarts = new ZMap<int, MonitorStart>(kMapCapacity);
EventTableSchema& threadBlockSchema =
    *new EventTableSchema("Thread block\n4\nuptime_ns\n1\nuptime_ns.end\n1\nthread\n0\nframe\n0\n");
EventTableSchema& threadWaitSchema =
    *new EventTableSchema("Thread wait\n4\nuptime_ns\n1\nuptime_ns.end\n1\nthread\n0\nframe\n0\n");

void readMonitorSwitches() {
  monitorSwitches.emptyCallback = ourOptions.hasInternalOption("_monitors_empty_callback");
  monitorSwitches.legacyDisable = ourOptions.hasInternalOption("_monitors_legacy_disable");
  monitorSwitches.probeEnable = ourOptions.hasInternalOption("_monitors_probe_enable");
  monitorSwitches.noStack = ourOptions.hasInternalOption("_monitors_no_stack");
}

// A JVMTI callback lets no C++ exception reach the JVM; a fatal error has
// been logged already.
template <class F>
static void monitorBoundary(i32 line, F&& body) noexcept {
  try {
    body();
  } catch (...) {
    reportCaughtException(kUnit, line);
  }
}

// The four callbacks differ only in the contended flag: false for Object.wait, true for entering
// an owned monitor. The thread argument is not needed, as JVMTI posts these events on the thread
// concerned.
void JNICALL monitorWait(jvmtiEnv*, JNIEnv* jni, jthread, jobject object, jlong) {
  monitorBoundary(30, [&] { monitorEnterOrWait(jni, object, false); });
}

void JNICALL monitorWaited(jvmtiEnv*, JNIEnv* jni, jthread, jobject object, jboolean) {
  monitorBoundary(35, [&] { monitorEnteredOrWaited(jni, object, false); });
}

void JNICALL monitorContendedEnter(jvmtiEnv*, JNIEnv* jni, jthread, jobject object) {
  monitorBoundary(40, [&] { monitorEnterOrWait(jni, object, true); });
}

void JNICALL monitorContendedEntered(jvmtiEnv*, JNIEnv* jni, jthread, jobject object) {
  monitorBoundary(45, [&] { monitorEnteredOrWaited(jni, object, true); });
}

// Runs before the thread blocks or waits, so class, stack and owner are taken while they still
// describe the start.
void monitorEnterOrWait(JNIEnv* env, jobject object, bool contended) {
  ThreadInfo* thread = recordingThread(env);
  if (thread == nullptr) return;
  if (monitorSwitches.probeEnable) startMonitorEventRow(env, thread, contended);
  if (monitorSwitches.legacyDisable) return;
  // A waiting thread owns the monitor it waits on: no need to ask the JVM
  // (GetObjectMonitorUsage stops every thread at a safepoint).
  const i32 owner = contended ? monitorOwnerThreadId(env, object) : thread->serial;
  // Without a thread record for the owner no start event is appended. The matching end then finds
  // no open start, and onMonitorEnd drops it.
  if (owner == 0) return;
  const i32 classId = monitorClassId(env, object);
  // With noStack, node 1 is only a placeholder; monitorRecordIndex uses frame 1 then and does not
  // resolve the node.
  const i32 node = monitorSwitches.noStack ? 1 : thread->getCallTree().stackNodeWithLine(env);
  u32 w[6] = {EVENT_MONITOR_START, static_cast<u32>(classId), static_cast<u32>(node), 0, 0, static_cast<u32>(owner)};
  // The 64-bit time takes words 3 and 4, which is why the owner sits in word 5.
  putEventLong(w + 3, getTimeNs());
  appendEvent(thread, w, 6, true);
}

void monitorEnteredOrWaited(JNIEnv* env, jobject object, bool contended) {
  ThreadInfo* thread = recordingThread(env);
  if (thread == nullptr) return;
  if (monitorSwitches.probeEnable) closeMonitorEventRow(thread, contended);
  if (monitorSwitches.legacyDisable) return;
  const i32 classId = monitorClassId(env, object);
  const i32 node = thread->getCallTree().stackNodeWithLine(env);
  u32 w[5] = {EVENT_MONITOR_END, static_cast<u32>(classId), static_cast<u32>(node), 0, 0};
  putEventLong(w + 3, getTimeNs());
  appendEvent(thread, w, 5, true);
}

// Two caches lie before the name lookup: the object's tag, then the tag of its class. A tagged
// object costs one GetTag, a new object of a known class adds a few calls without the lock, and
// only a class without a tag takes ourLock and interns its name.
i32 monitorClassId(JNIEnv* env, jobject object) {
  const jlong cached = tagOf(object, 58);
  if (cached != 0) return static_cast<i32>(cached);
  jclass c = env->GetObjectClass(object);
  jlong id = tagOf(c, 66);
  if (id == 0) {
    ScopedLock lock(&ourLock, "Monitors:69");
    ZString name;
    getClassName(name, c, nullptr);
    id = intern(name.text, true);
    tagsSet.store(true, std::memory_order_relaxed);
    checkJvmtiError(monitorClassEnv->SetTag(c, id), kUnit, 73);
  }
  env->DeleteLocalRef(c);
  tagsSet.store(true, std::memory_order_relaxed);
  checkJvmtiError(monitorClassEnv->SetTag(object, id), kUnit, 77);
  return static_cast<i32>(id);
}

i32 monitorOwnerThreadId(JNIEnv* env, jobject object) {
  jvmtiMonitorUsage usage{};
  checkJvmtiError(mainEnv->GetObjectMonitorUsage(object, &usage), kUnit, 88);
  // The owner's reference is needed for this lookup, so it is deleted only afterwards.
  const i32 serial = serialOfThread(env, usage.owner);
  if (usage.owner != nullptr) env->DeleteLocalRef(usage.owner);
  // The usage holds local references inside arrays allocated by JVMTI. The references go first,
  // since freeing an array does not release them.
  for (jint i = 0; i < usage.waiter_count; i++) env->DeleteLocalRef(usage.waiters[i]);
  for (jint i = 0; i < usage.notify_waiter_count; i++) env->DeleteLocalRef(usage.notify_waiters[i]);
  if (usage.waiters != nullptr) jvmtiDeallocate(usage.waiters);
  if (usage.notify_waiters != nullptr) jvmtiDeallocate(usage.notify_waiters);
  return serial;
}

void startMonitorEventRow(JNIEnv* env, ThreadInfo* thread, bool contended) {
  const i32 id = eventTableId(contended ? threadBlockSchema : threadWaitSchema);
  // 0 stands for "no open row", which is also what a table that could not be created leaves here;
  // closeMonitorEventRow then does nothing.
  thread->monitorEventRow = id >= 0 ? appendCreateRow(env, id) : 0;
}

void closeMonitorEventRow(ThreadInfo* thread, bool contended) {
  const i32 row = thread->monitorEventRow;
  if (row <= 0) return;
  // Cleared before anything can return early, so a row is closed at most once.
  thread->monitorEventRow = 0;
  const i32 id = eventTableId(contended ? threadBlockSchema : threadWaitSchema);
  if (id < 0) return;
  u32 w[7] = {EVENT_CLOSE_ROW, static_cast<u32>(id), static_cast<u32>(row), 0, 0, 0, 0};
  putEventLong(w + 3, agentUptimeClock.elapsedNs());
  putEventText(w + 5, nullptr);
  appendEvent(thread, w, 7, true);
}

// -2 means that the table has not been created yet. The first load avoids the lock in the usual
// case, and its acquire pairs with the release store below. The second load decides under the
// lock, so two threads arriving together create one table. A failing id such as -1 is stored too
// and not tried again.
i32 eventTableId(EventTableSchema& schema) {
  const i32 known = schema.tableId.load(std::memory_order_acquire);
  if (known != -2) return known;
  ScopedLock lock(&ourLock, "Monitors:172");
  DB* db = requireDb(kUnit, 173);
  i32 id = schema.tableId.load(std::memory_order_relaxed);
  if (id == -2) {
    id = db->createEventTable(schema.description);
    ZString line("table created in native code: \"");
    line.append(substringBefore(schema.description, '\n'));
    line.append("\" -> ");
    line.append(static_cast<long long>(id));
    logMessage(line);
    schema.tableId.store(id, std::memory_order_release);
  }
  return id;
}

// Finds or creates the record of a thread, owner, class and frame. 0 means that nothing is to be
// recorded: monitor recording is off in statusWord, or the node has no global frame.
i32 monitorRecordIndex(ScopedLock&, ThreadInfo* thread, i32 classId, i32 node, i32 owner) {
  if ((statusWord & 0x80) == 0) return 0;
  const i32 frame = monitorSwitches.noStack ? 1 : globalFrameOfNode(thread, node);
  if (frame == 0) return 0;
  const MonitorKey key{thread->serial, owner, classId, frame};
  const i32 known = recordOfKey(key);
  if (known != 0) return known;
  return newMonitorRecord(requireDb(kUnit, 140), key);
}

// The record is created here with count 0, before the block has ended. A start that yields no
// record is not remembered, so its end is ignored. An open start of the same thread is replaced.
void onMonitorStart(ThreadInfo* thread, ScopedLock& lock, i32 classId, i32 node, i64 timeNs, i32 owner) {
  if (monitorRecordIndex(lock, thread, classId, node, owner) != 0) {
    monitorStarts->put(thread->serial, MonitorStart{owner, timeNs});
  }
}

void onMonitorEnd(ThreadInfo* thread, ScopedLock& lock, i32 classId, i32 node, i64 timeNs) {
  const i32 slot = monitorStarts->indexOf(thread->serial);
  const MonitorStart s = slot == -1 ? MonitorStart{0, 0} : monitorStarts->values[slot];
  if (s.startTimeNs == 0) return;
  // The start is used up before the record is looked up, so an end that is dropped below cannot
  // leave it open for a later one.
  monitorStarts->put(thread->serial, MonitorStart{0, 0});
  // The end event carries no owner, so the one from the start is used. The frame comes from the
  // end's own node, so this may be another record than the one made at the start.
  const i32 i = monitorRecordIndex(lock, thread, classId, node, s.ownerThread);
  if (i == 0) return;
  DB* db = requireDb(kUnit, 374);
  MonitorRecord* r = db->monitorTable->record(i, true);
  const i64 d = timeNs - s.startTimeNs;
  // An end before its start adds nothing: start 500 and end 480 give -20, which counts as 0. The
  // occurrence itself is still counted.
  r->totalTimeNs += d > 0 ? d : 0;
  r->count += 1;
  r->stamp = db->generation;
}

// Folds the records of the given threads into those of the oldestFinishedThreads entry, keeping
// owner, class and frame apart. Records of threads 5 and 6 with the same owner, class and frame
// and times 100 and 50 become one record with 150.
void flushMonitorEvents(ScopedLock&, const ZSet<int>* serials) {
  if (serials == nullptr) assertionFailed("assertion failed: value is NULL", kUnit, 400);
  if (serials->size == 0) return;
  // The keys are collected first because the loop below removes from and adds to the same map,
  // which would upset a walk over its slots.
  ZVector<MonitorKey> keys;
  for (i32 s = 0; s < monitorIndex->capacity; s++) {
    if (monitorIndex->states[s] == zslotFull && serials->contains(monitorIndex->keys[s].threadSerial)) {
      keys.add(monitorIndex->keys[s]);
    }
  }
  DB* db = requireDb(kUnit, 410);
  const i32 oldest = oldestFinishedThreads->serial;
  const i32 generation = db->generation;
  for (i32 k = 0; k < keys.size; k++) {
    const MonitorKey key = keys.get(k);
    const i32 i = monitorIndex->remove(key);
    MonitorRecord* r = db->monitorTable->record(i, true);
    // Taken before newMonitorRecord runs, since r may no longer be valid after it.
    const MonitorKey target{oldest, r->ownerThread, r->monitorClassId, key.frame};
    i32 t = recordOfKey(target);
    if (t == 0) t = newMonitorRecord(db, target);
    // The target may have been made just now: look the source up again.
    r = db->monitorTable->record(i, true);
    MonitorRecord* sum = db->monitorTable->record(t, true);
    sum->totalTimeNs += r->totalTimeNs;
    sum->count += r->count;
    sum->stamp = generation;
    *r = MonitorRecord{};
    // The emptied record carries the current generation negated, which sets it apart from the
    // records changed in it.
    r->stamp = -generation;
    // Released only after its values have been moved and blanked. A later round of this loop may
    // already get the index again for a new target.
    db->monitorTable->ids.release(i);
  }
}

// Dropping the open starts means that an end whose start came before the clearing adds no time to
// the new records.
void clearMonitors(ScopedLock&) {
  delete monitorStarts;
  monitorStarts = new ZMap<int, MonitorStart>(kMapCapacity);
  delete monitorIndex;
  monitorIndex = new ZMap<MonitorKey, int>(kMapCapacity);
  // exchange lowers the flag before the walk, so a flag raised during the walk stays up for the
  // next clearing.
  if (tagsSet.exchange(false)) resetAllTags(monitorClassEnv);
  DB* db = requireDb(kUnit, 467);
  db->monitorTable->clear();
  db->tableGenerationTable->touch(TABLE_MONITOR, db->generation);
}
