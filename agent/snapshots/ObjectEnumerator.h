#pragma once

#include <jni.h>

#include <atomic>

#include "database/IdPool.h"
#include "foundation/CriticalSection.h"
#include "foundation/Types.h"
#include "foundation/ZMap.h"
#include "snapshots/ZIntChunkMap3.h"

class ThreadInfo;

// Object tags of the main JVMTI environment: the low half (pureTag) > 0 is
// the index of the object's enumerator record, 0 none, < 0 minus the
// object's index in the last memory snapshot; the high half is the
// generation in which the object was first seen (0: not stamped yet).
inline i32 pureTagOf(i64 tag) { return static_cast<i32>(static_cast<u32>(static_cast<u64>(tag))); }
inline i32 generationOfTag(i64 tag) { return static_cast<i32>(static_cast<u64>(tag) >> 32); }

// The process-wide store of allocation records behind the object tags of
// the main environment: where and when a recorded object was allocated and
// the id the object maps gave it. When a tagged object is freed its record
// goes back to the pool and its age is added to a map of collected ages per
// (thread, frame), which the table writing and the thread end flush into
// the "alloc_info" table.
//
// Every operation except flushCollectedObjectAgesToDB takes lock itself.
// No JNI or JVMTI function is ever called while lock is held: a thread that
// a capture suspended runs on in native code until it next enters the JVM,
// so it must never wait there holding a lock that the heap passes need.
class ObjectEnumerator {
 public:
  struct Record {
    i64 allocationTime;  // uptime ms; 0 = unknown or cleared
    i32 thread;          // serial of the allocating thread; 0 = none
    i32 frame;           // > 0 node of the thread's call tree, < 0 minus a global frame, 0 none
    i32 snapshotIndex;   // index in the memory snapshot being written
    u32 objectId;        // id given by the object maps; 0 = none
    bool myUsed;         // the record belongs to a live object
  };

  CriticalSection lock;  // "ObjectEnumeratorLock"
  IdPool ids;            // record indexes from 1, released ones first (last in, first out)
  ZIntChunkMap3<Record> records;
  // (thread serial << 32) | (u32) frame -> sum of the ages (ms) of the
  // objects freed since the last flush.
  ZMap<long long, long long> collectedAges;
  i32 flushThreadCount;  // calls of flushThreadAllocationData, for its log line
  i32 lastAgeSlot;       // slot of the last key added to collectedAges, or -1

  // The JVM keeps every tagged object in one table, which it walks at every
  // collection and from which it hands each freed tag back through one
  // thread: past some size that thread cannot keep up and every tagging
  // thread waits on the table. Allocation recording therefore tags at most
  // maxTagged objects at once (records in use); a recorded allocation beyond
  // that still counts in the allocation tables but gets no record, and is
  // counted in droppedAllocations and logged. From the JVM's exit on
  // (closeForExit) no object is tagged any more.
  i64 usedRecords;  // records in use (lock held)
  u64 freedRecords;  // records given back by onObjectFree (lock held)
  i64 maxTagged;
  std::atomic<u64> droppedAllocations;
  std::atomic<bool> closed;
  bool dropWarned;  // the drops since the last summary were announced (lock held)

  ObjectEnumerator();
  ObjectEnumerator(const ObjectEnumerator&) = delete;
  ObjectEnumerator& operator=(const ObjectEnumerator&) = delete;

  // Allocation recording: a record for the object (now, thread, frame),
  // whose index becomes the object's whole tag. False when the object got
  // none: maxTagged records are in use (the drop is counted) or the JVM is
  // exiting.
  bool createObjectAllocator(jobject object, ThreadInfo* thread, i32 frame);
  // The main environment's ObjectFree, for the low half of a non-zero tag.
  void onObjectFree(i32 pureTag);
  // The object maps gave the object an id: kept in its record, which is
  // made (without allocation data) when the object has none.
  void setObjectID(jobject object, u32 id);
  // Zeroes out (except its used flag) and copies the record of pureTag
  // into it when that record is in use. out must not be null.
  void getRecord(i32 pureTag, Record* out);
  // pureTag >= 1 and its record in use (fatal otherwise).
  void setSnapshotIndex(i32 pureTag, i32 index);
  // Clears allocation time, thread and frame of every record in use.
  void clearAllocationInfo();
  // Adds an age to the key's sum (lock held).
  void addAge(long long key, long long age);
  // Adds the collected ages to the "alloc_info" table and empties the map.
  // The caller holds lock (and ourLock).
  void flushCollectedObjectAgesToDB(JNIEnv* jni);
  // At a thread's end (ourLock held): flushes the ages, then gives the
  // thread's records global frames in place of its call-tree nodes. Does
  // nothing unless allocation recording was ever started.
  void flushThreadAllocationData(JNIEnv* jni, ThreadInfo* thread);
  // No object is tagged from now on (the JVM is exiting).
  void closeForExit();
  // Logs how many recorded allocations got no record since the last
  // summary, when any did.
  void logDropSummary();
};

// The most recorded objects that allocation recording keeps tagged at once,
// unless the internal option "_max_tagged_objects" says otherwise.
constexpr i64 kDefaultMaxTaggedObjects = 1 << 20;

// The one enumerator, created by the start-up before the database and
// never destroyed.
extern ObjectEnumerator* objectEnumerator;
