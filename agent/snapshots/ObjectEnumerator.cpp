/*
 * Tracks objects through their JVMTI tags: the low 32 bits of a tag hold the number of a record
 * with allocation time, thread and frame. createObjectAllocator takes a number and tags the
 * object; when the object is freed, its age is added to a sum per thread and frame and the number
 * is given back. Flushing moves these sums to the database. When a thread ends, its ages are
 * flushed and its remaining records are switched to global frames. One lock guards records,
 * numbers and age sums; tags are set outside it.
 */
#include "snapshots/ObjectEnumerator.h"

#include "database/AllocationDataHooks.h"
#include "database/DB.h"
#include "database/ThreadEventBuffer.h"
#include "database/ThreadInfo.h"
#include "foundation/AgentLog.h"
#include "foundation/Fatal.h"
#include "foundation/JavaGlobals.h"
#include "foundation/ScopedLock.h"
#include "foundation/UptimeClock.h"
#include "foundation/WinTime.h"
#include "state/JavaGlobals.h"

// The database hooks below use this pointer without a null check, so it has to be set before the
// database calls one of them.
ObjectEnumerator* objectEnumerator = nullptr;

namespace {
constexpr const char* kUnit = "ObjectEnumerator.cpp";
constexpr i32 kLineNoRecordOut = 140;
constexpr i32 kLineSnapshotTag = 160;
constexpr i32 kLineSnapshotUnused = 163;
constexpr i32 kLineNoThread = 208;
constexpr i32 kAgesCapacity = 4096;

// Assigned to a record when its number is handed out, so nothing of an earlier object with the
// same number shows through.
constexpr ObjectEnumerator::Record kEmptyRecord{0, 0, 0, 0, 0, false};

// Uptime in milliseconds on the uptime clock's own time line, read without
// the clock's cross-thread guard against going back (CLOCK_MONOTONIC does
// not), whose shared word every recording thread would otherwise write.
i64 uptimeMs() { return (getTimeNsForTracing() - agentUptimeClock.startNs()) / 1000000; }

// The database's clearing and thread ends set off the enumerator's work
// through these (the database stands below this room).
void clearAllocationInfoOfEnumerator() { objectEnumerator->clearAllocationInfo(); }
void flushCollectedObjectAgesOfEnumerator() {
  // The flush itself takes no lock, because flushThreadAllocationData calls it with the lock
  // already held; here it has to be taken first.
  ScopedLock enumeratorLock(&objectEnumerator->lock, "ObjectEnumerator:61");
  objectEnumerator->flushCollectedObjectAgesToDB(nullptr);
}
void flushThreadAllocationDataOfEnumerator(ThreadInfo* thread) {
  objectEnumerator->flushThreadAllocationData(nullptr, thread);
}

long long ageKey(i32 thread, i32 frame) {
  // Puts the thread in the upper half and the frame in the lower. The frame passes through u32 so
  // that a negative one does not spread its sign into the thread: thread 3 with frame -7 gives
  // 0x00000003FFFFFFF9.
  return static_cast<long long>((static_cast<u64>(static_cast<u32>(thread)) << 32) | static_cast<u32>(frame));
}

}  // namespace

ObjectEnumerator::ObjectEnumerator()
    : lock(ZString("ObjectEnumeratorLock")),
      ids(1),
      records(2, kEmptyRecord),
      collectedAges(kAgesCapacity),
      flushThreadCount(0),
      lastAgeSlot(-1),
      usedRecords(0),
      freedRecords(0),
      maxTagged(kDefaultMaxTaggedObjects),
      droppedAllocations(0),
      closed(false),
      dropWarned(false) {
  // From here on, clearing the database and ending a thread reach this object through the hooks.
  allocationDataHooks = AllocationDataHooks{&clearAllocationInfoOfEnumerator, &flushCollectedObjectAgesOfEnumerator,
                                            &flushThreadAllocationDataOfEnumerator};
}

// Gives a newly allocated object a record and a tag. Returns false when recording is closed or the
// limit is reached; the object then stays without a record.
bool ObjectEnumerator::createObjectAllocator(jobject object, ThreadInfo* thread, i32 frame) {
  if (closed.load(std::memory_order_relaxed)) {
    return false;
  }
  const i64 now = uptimeMs();
  i32 index = 0;
  bool announce = false;
  {
    ScopedLock guard(&lock, "ObjectEnumerator.cpp:41");
    // The limit applies to records in use, not to all ever made, so frees make room again.
    if (usedRecords >= maxTagged) {
      droppedAllocations.fetch_add(1, std::memory_order_relaxed);
      // Just the first drop is announced until logDropSummary resets the flag. The message is
      // written after the lock is released, so logging does not hold up other threads.
      announce = !dropWarned;
      dropWarned = true;
    } else {
      index = ids.allocate();
      Record* r = records.get(index);
      *r = kEmptyRecord;
      r->allocationTime = now;
      r->thread = thread != nullptr ? thread->serial : 0;
      r->frame = frame;
      r->myUsed = true;
      usedRecords++;
    }
  }
  if (index == 0) {
    if (announce) {
      logMessage(withNumber("warning: allocation recording: ", maxTagged) +
                 " recorded objects are tagged, the most at once; until some of them are freed, further recorded "
                 "objects are counted but get no allocation record (no allocation site in memory snapshots)");
    }
    return false;
  }
  // Sets the whole tag, so its upper 32 bits become 0; setObjectID, by contrast, keeps them.
  const jvmtiError error = mainEnv->SetTag(object, index);
  if (error != JVMTI_ERROR_NONE) {
    logMessage(ZString("warning: ObjectEnumerator::createObjectAllocator: SetTag returned ") +
               describeJvmtiError(mainEnv, error));
  }
  return true;
}

void ObjectEnumerator::closeForExit() { closed.store(true); }

void ObjectEnumerator::logDropSummary() {
  // Reads and resets in one step, so a drop that happens meanwhile is counted in the next summary
  // instead of being lost.
  const u64 dropped = droppedAllocations.exchange(0);
  {
    ScopedLock guard(&lock, "ObjectEnumerator.cpp:62");
    dropWarned = false;
  }
  if (dropped == 0) {
    return;
  }
  logMessage(withNumber("Allocation recording: ", static_cast<i64>(dropped)) +
             withNumber(" recorded objects got no allocation record (at most ", maxTagged) + " tagged at once)");
}

void ObjectEnumerator::onObjectFree(i32 pureTag) {
  if (pureTag <= 0) {
    return;
  }
  bool known;
  {
    ScopedLock guard(&lock, "ObjectEnumerator.cpp:70");
    Record* r = records.find(pureTag);
    known = r != nullptr && r->myUsed;
    if (known) {
      // Time 0 means that there is no allocation to measure: the record came from setObjectID or
      // was wiped by clearAllocationInfo. It is still released, but adds no age.
      if (r->allocationTime > 0) {
        addAge(ageKey(r->thread, r->frame), uptimeMs() - r->allocationTime);
      }
      r->myUsed = false;
      ids.release(pureTag);
      usedRecords--;
      freedRecords++;
    }
  }
  if (!known) {
    logMessage(withNumber("warning: ObjectEnumerator::onObjectFree: unknown pureTag ", pureTag));
  }
}

void ObjectEnumerator::addAge(long long key, long long age) {
  // Frees come in runs from one allocation site: the slot of the last key
  // is tried first (it may have gone with a rebuild of the map).
  i32 slot = lastAgeSlot;
  // The remembered slot counts only if it is in range, full and still holds this key, since a
  // rebuilt or emptied map may have something else there.
  if (slot < 0 || slot >= collectedAges.capacity || collectedAges.states[slot] != zslotFull ||
      collectedAges.keys[slot] != key) {
    slot = collectedAges.indexOf(key);
  }
  if (slot >= 0) {
    collectedAges.values[slot] += age;
    lastAgeSlot = slot;
    return;
  }
  collectedAges.put(key, age);
  // The insertion may have moved entries, so the slot is forgotten; the next age with this key
  // looks it up and remembers it again.
  lastAgeSlot = -1;
}

// Stores the id in the object's record. An object without a usable record gets a new one that has
// no allocation data.
void ObjectEnumerator::setObjectID(jobject object, u32 id) {
  jlong tag = 0;
  const jvmtiError getError = mainEnv->GetTag(object, &tag);
  if (getError != JVMTI_ERROR_NONE) {
    logMessage(ZString("warning: ObjectEnumerator::setObjectID: GetTag returned ") +
               describeJvmtiError(mainEnv, getError));
    return;
  }
  const i32 pureTag = pureTagOf(tag);
  bool stale = false;
  i32 index;
  {
    ScopedLock guard(&lock, "ObjectEnumerator.cpp:104");
    if (pureTag > 0) {
      Record* r = records.find(pureTag);
      if (r != nullptr && r->myUsed) {
        r->objectId = id;
        return;
      }
      // The tag names a record that is no longer in use. The object is given a fresh one, and the
      // warning waits until the lock is released.
      stale = true;
    }
    // This path does not test maxTagged, yet its records count towards the limit in
    // createObjectAllocator.
    index = ids.allocate();
    Record* r = records.get(index);
    *r = kEmptyRecord;
    r->objectId = id;
    r->myUsed = true;
    usedRecords++;
  }
  if (stale) {
    logMessage(withNumber("warning: ObjectEnumerator::setObjectID: !myUsed for pureTag ", pureTag));
  }
  // Replaces the record number and keeps the upper half of the tag: 0x0000000500000000 with index
  // 9 becomes 0x0000000500000009.
  const jlong newTag = static_cast<jlong>((static_cast<u64>(tag) & 0xFFFFFFFF00000000ULL) | static_cast<u32>(index));
  const jvmtiError setError = mainEnv->SetTag(object, newTag);
  if (setError != JVMTI_ERROR_NONE) {
    logMessage(ZString("warning: ObjectEnumerator::setObjectID: SetTag returned ") +
               describeJvmtiError(mainEnv, setError));
  }
}

// Copies the record out under the lock, so the caller holds no pointer into a record that may be
// reused. An unknown tag leaves the values at 0 and is no error.
void ObjectEnumerator::getRecord(i32 pureTag, Record* out) {
  if (out == nullptr) {
    assertionFailed("assertion failed: value is NULL", kUnit, kLineNoRecordOut);
  }
  out->allocationTime = 0;
  out->thread = 0;
  out->frame = 0;
  out->snapshotIndex = 0;
  out->objectId = 0;
  if (pureTag <= 0) {
    return;
  }
  ScopedLock guard(&lock, "ObjectEnumerator.cpp:145");
  const Record* r = records.find(pureTag);
  if (r != nullptr && r->myUsed) {
    *out = *r;
  }
}

void ObjectEnumerator::setSnapshotIndex(i32 pureTag, i32 index) {
  if (pureTag < 1) {
    assertionFailed("assertion failed", kUnit, kLineSnapshotTag);
  }
  ScopedLock guard(&lock, "ObjectEnumerator.cpp:161");
  Record* r = records.find(pureTag);
  // Stricter than getRecord: the object must have a record in use, otherwise this is fatal.
  if (r == nullptr || !r->myUsed) {
    assertionFailed("assertion failed", kUnit, kLineSnapshotUnused);
  }
  r->snapshotIndex = index;
}

void ObjectEnumerator::clearAllocationInfo() {
  ScopedLock guard(&lock, "ObjectEnumerator.cpp:182");
  // Wipes just the allocation data. Object ids, snapshot indexes and the numbers in use stay, so
  // existing tags remain valid.
  records.forEachInExistingChunks([](i32, Record& r) {
    if (r.myUsed) {
      r.allocationTime = 0;
      r.thread = 0;
      r.frame = 0;
    }
  });
}

// Adds each collected sum to the database row of its thread and global frame, then empties the
// map. The caller must hold the lock.
void ObjectEnumerator::flushCollectedObjectAgesToDB(JNIEnv*) {
  if (collectedAges.size == 0) {
    return;
  }
  if (ourDb == nullptr) {
    assertionFailed("db is NULL", kUnit, 195);
  }
  for (i32 s = 0; s < collectedAges.capacity; s++) {
    if (collectedAges.states[s] != zslotFull) {
      continue;
    }
    const u64 key = static_cast<u64>(collectedAges.keys[s]);
    const i32 serial = static_cast<i32>(key >> 32);
    const i32 frame = static_cast<i32>(static_cast<u32>(key));
    // The sign tells two kinds of frame apart. A negative one is a global frame already, so -42
    // means 42; any other is a node of the thread and needs that thread to be translated.
    i32 globalFrame = frame < 0 ? -frame : 0;
    ThreadInfo* owner = nullptr;
    const i32 slot = threadsBySerial.indexOf(serial);
    if (slot >= 0) {
      owner = threadsBySerial.values[slot];
      if (frame >= 0) {
        globalFrame = globalFrameOfNode(owner, frame);
      }
    } else if (frame < 0) {
      // The thread is gone but its frame is global, so the age goes to oldestFinishedThreads. A
      // node of a vanished thread cannot be translated; its age is logged and dropped.
      owner = oldestFinishedThreads;
    }
    if (owner == nullptr) {
      ZString line("warning: flushCollectedObjectAgesToDB: trn=");
      line.append(static_cast<long long>(serial));
      line.append(" node=");
      line.append(static_cast<long long>(frame));
      logMessage(line);
      continue;
    }
    const i32 index = ourDb->tfi->getOrCreate(owner->threadIndex, globalFrame, true);
    AllocInfoRecord* r = ourDb->allocInfoTable->record(index, true);
    r->ageSum += collectedAges.values[s];
    r->stamp = ourDb->generation;
  }
  collectedAges.init();
}

// Detaches the records of one thread from that thread's own nodes, so that objects which outlive
// it can still be assigned to a call site.
void ObjectEnumerator::flushThreadAllocationData(JNIEnv* jni, ThreadInfo* thread) {
  if (thread == nullptr) {
    assertionFailed("assertion failed: value is NULL", kUnit, kLineNoThread);
  }
  if (!allocationRecordingEverStarted) {
    return;
  }
  const i64 startMs = uptimeMs();
  const i32 serial = thread->serial;
  i32 used = 0;
  i32 converted = 0;
  i32 call;
  {
    ScopedLock guard(&lock, "ObjectEnumerator.cpp:226");
    // Must come before the conversion: ages collected under this thread's nodes can be translated
    // only while the thread is still found by its serial.
    flushCollectedObjectAgesToDB(jni);
    records.forEachInExistingChunks([&](i32, Record& r) {
      if (!r.myUsed) {
        return;
      }
      used++;
      // Frames that are 0 or already negative are left alone, so a repeated call converts nothing
      // twice.
      if (r.thread == serial && r.frame >= 1) {
        // If node 5 stands for global frame 42, the record now holds -42. When the object is
        // freed, that value goes into the age key and is turned back into 42 at the next flush.
        r.frame = -globalFrameOfNode(thread, r.frame);
        converted++;
      }
    });
    call = ++flushThreadCount;
  }
  const i64 elapsedMs = uptimeMs() - startMs;
  // Quick calls that changed nothing are not logged. The time includes the wait for the lock.
  if (elapsedMs >= 1 || converted > 0) {
    ZString line("f_t_a_d: #");
    line.append(static_cast<long long>(call));
    line.append(" trn=");
    line.append(static_cast<long long>(serial));
    line.append(" conv=");
    line.append(static_cast<long long>(converted));
    line.append("/");
    line.append(static_cast<long long>(used));
    line.append(" ms=");
    line.append(static_cast<long long>(elapsedMs));
    logMessage(line);
  }
}
