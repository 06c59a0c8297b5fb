#pragma once

#include <jni.h>
#include <jvmti.h>

#include "foundation/Types.h"
#include "foundation/ZMap.h"

// The live instances of every loaded class and their total size, counted by
// one heap iteration for one table request or snapshot, then written into
// the "instance_count" table. A class's tag in instanceCountingEnv is the
// index of its InstanceCountRecord, given once per process; the main
// environment's tags are not touched.
//
// The count runs before the caller's own section under ourLock and takes
// ourLock itself (its heap walk stops the other threads); flushToDB runs
// later under the caller's ourLock.
class InstanceCounting {
 public:
  struct Totals {
    i64 totalSize;  // bytes
    i32 count;
  };

  ZMap<int, Totals>* counts;  // by class tag; null when nothing was counted
  ZMap<int, char*>* newNames;  // tags given by this count -> the class's name (owned copy)

  // Counts at once when flags has 0x40 (the "instance_count" table's bit);
  // otherwise counts nothing and flushToDB writes nothing.
  InstanceCounting(JNIEnv* jni, i64 flags);
  ~InstanceCounting();
  InstanceCounting(const InstanceCounting&) = delete;
  InstanceCounting& operator=(const InstanceCounting&) = delete;

  // Nothing without instanceCountingEnv. Running out of memory inside the
  // heap iteration ends the iteration and raises std::bad_alloc after it.
  void count(JNIEnv* jni);
  // Names the new records and stamps every record whose count or size
  // changed (classes without instances go back to 0). Under ourLock.
  void flushToDB(JNIEnv* jni);
};

// What the heap iteration of a count works on. Class tags are record
// indexes, small and dense: the totals of the tags below byTagSize are kept
// in byTag, indexed by tag, and moved into counts after the iteration; any
// other tag goes to counts at once.
struct InstanceCountState {
  ZMap<int, InstanceCounting::Totals>* counts;
  InstanceCounting::Totals* byTag;
  i32 byTagSize;
  bool outOfMemory;  // counts could not grow: the iteration was ended
};

// The heap-iteration callback of the count (userData: an InstanceCountState).
// A class tag of 0 is skipped; never throws.
jvmtiIterationControl JNICALL countInstanceCallback(jlong classTag, jlong size, jlong* tag, void* userData);
