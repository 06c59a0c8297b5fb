#pragma once

#include <jni.h>
#include <jvmti.h>

#include <atomic>
#include <cstddef>
#include <type_traits>

#include "database/DBRecords.h"
#include "database/IdPool.h"
#include "foundation/Types.h"
#include "foundation/WinTime.h"
#include "foundation/ZMap.h"
#include "foundation/ZSet.h"
#include "foundation/ZString.h"
#include "foundation/ZVector.h"

class DB;
class ScopedLock;
class ZNodeTree;
struct StackConversionCache;

// One open frame of CPU tracing: its start time (by the frame's clock, wall
// or CPU time), the thread's clockReadCostNs at that start, and the time
// charged so far to the frames it called (those of its clock) while open.
struct TracingStart {
  i64 timeNs;
  i64 clockReadCostNs;
  i64 childrenNs;
};

// The per-thread half of the profiling state of one Java thread, kept in the
// thread's JVMTI thread-local storage from ThreadStart to ThreadEnd.
//
// A plain standard-layout class: instrumented code receives the record's
// address as a handle and writes a line number straight into its first
// 32-bit field, so pendingLine must stay first and no field may make the
// class polymorphic (the tracing time stack is therefore held by pointer).
class ThreadInfo {
 public:
  i32 pendingLine;          // line reported by tracing, taken by the next entry
  i32 seenEventGeneration;  // the event generation last synchronised with
  bool tracingStackSent;    // the whole stack was sent in this event generation
  i32 monitorEventRow;
  ZNodeTree* callTree;      // created on first use
  ZMap<int, int>* nodeToFrame;  // call-tree node -> global frame, on first use
  u32* eventBuffer;         // 10240 words, allocated on the first append
  // Words in use: raised (release) by the owning thread only after the words
  // are written, read (acquire) by replays on any thread under ourLock.
  std::atomic<i32> eventCount;
  // Words already replayed: moved by replays under ourLock.
  std::atomic<i32> replayCursor;
  // The owning thread's recorder is appending without ourLock (RecorderAppend).
  std::atomic<bool> appendingUnlocked;
  ThreadHandle threadHandle;  // owned; 0 = none
  jobject threadRef;          // JNI global reference, or null
  i32 threadRecordIndex;
  i32 threadIndex;
  i32 serial;
  i32 lastSampledFrame;
  i32 activityFrame;
  i64 activityCpuNs;
  i64 activityUptimeNs;
  i32 allocationSampleCounter;  // small allocations still to skip
  i64 nativeAllocationCounter;  // allocations seen on this thread
  i64 createdObjectSize;
  bool isAgentThread;
  bool skipThread;
  bool isAgentServiceThread;
  bool namesKnown;
  bool daemon;
  ZString groupName;
  ZString name;
  bool lookedUp;
  i32 nameId;  // string id of name as last written to the ThreadRecord; -1 = not yet
  i32 pendingExceptionClassId;
  i32 pendingThrowNode;
  ZVector<TracingStart>* timeStack;  // open tracing frames' starts, outermost first
  i32 tracingFrame;
  // What the clock readings of the thread's replayed tracing events cost,
  // summed: taken out of the time of the frames open around them.
  i64 clockReadCostNs;
  i32 lastExceptionObjectId;
  i32 lastExceptionRecord;
  i64 lastSampleCpuNs;
  i64 lastSampleWallNs;
  StackConversionCache* sampledStack;  // the sampler's memory of this thread's last stack; on first use

  // Takes a thread record index, a thread index and a serial; writes the
  // ThreadRecord. Runs under ourLock.
  ThreadInfo(const ZString& name, const ZString& groupName, ThreadHandle threadHandle, i64 threadId,
             jobject threadRef, bool daemon);
  ~ThreadInfo();
  ThreadInfo(const ThreadInfo&) = delete;
  ThreadInfo& operator=(const ThreadInfo&) = delete;

  // Reads name, group name and daemon flag from the JVM once (always with
  // force). May run on another thread's record.
  void refreshNames(JNIEnv* jni, jthread thread, bool force);
  static void readThreadNames(JNIEnv* jni, jthread thread, ZString& name, ZString& groupName, bool& daemon);
  void setName(const ZString& name);
  // Writes names and daemon flag into the ThreadRecord when the name changed.
  void updateThreadRecord(DB* db);
  i64 cpuTimeNs();
  CpuProfilingRecord& cpuRecordOf(i32 frame);
  ZMap<int, int>& nodeToFrameMap();
  ZNodeTree& getCallTree();  // defined with the call trees
  // Forget the open tracing frames.
  void resetTracingState();
};

static_assert(std::is_standard_layout_v<ThreadInfo>, "instrumented code writes through the record's address");
static_assert(offsetof(ThreadInfo, pendingLine) == 0, "pendingLine must be the first field");

bool isAgentThreadName(const ZString& name);
bool isSkippedThreadName(const ZString& name);
bool isAgentServiceThreadName(const ZString& name);

// Adds a record to the live threads; the caller holds ourLock.
void addToAllThreads(ThreadInfo* thread, ScopedLock& lock);

extern u32 threadSerialCounter;
extern ZMap<int, ThreadInfo*>& threadsBySerial;
extern IdPool& threadIndexPool;
extern ZSet<ThreadInfo*>& allThreads;
extern i64 finishedNativeAllocationTotal;
extern i64 finishedCreatedObjectSizeTotal;

// Calls f(thread) for every live thread record; the caller holds ourLock
// and f must not add or remove records.
template <class F>
void forEachLiveThread(F&& f) {
  for (i32 i = 0; i < allThreads.capacity; i++) {
    if (allThreads.states[i] == zslotFull) {
      f(allThreads.keys[i]);
    }
  }
}

// The profiling record of a thread (null: the calling thread), or null when
// it has none; the "VM Start" record during the JVM's start phase.
ThreadInfo* threadInfoOf(JNIEnv* jni, jthread thread);
