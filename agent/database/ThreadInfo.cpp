/*
 * Keeps the record of each profiled Java thread: its identity, names, tracing state and counters.
 * The constructor takes the indexes and the serial and writes the first ThreadRecord; lookups then
 * go through threadInfoOf, which finds the record in JVMTI thread-local storage and has
 * refreshNames fill in missing names. A changed name reaches the database in updateThreadRecord.
 * The destructor adds the thread's counters to the global totals but leaves its ThreadRecord and
 * thread index in use, since the data of an ended thread outlives this object.
 */
#include "database/ThreadInfo.h"

#include <jvmti.h>

#include "database/DB.h"
#include "database/StringPool.h"
#include "database/ZFrameStorageJava.h"
#include "database/ZNodeTree.h"
#include "foundation/Fatal.h"
#include "foundation/JavaGlobals.h"
#include "foundation/ScopedLock.h"
#include "foundation/UptimeClock.h"

// The registry. Never destroyed: the JVM may call the agent while static
// destructors run.
u32 threadSerialCounter = 0;
ZMap<int, ThreadInfo*>& threadsBySerial = *new ZMap<int, ThreadInfo*>(128);
// Index 0 marks a merged thread in its ThreadRecord, so the pool must not hand it out.
IdPool& threadIndexPool = *new IdPool(1);
ZSet<ThreadInfo*>& allThreads = *new ZSet<ThreadInfo*>(277);
i64 finishedNativeAllocationTotal = 0;
i64 finishedCreatedObjectSizeTotal = 0;

bool isAgentThreadName(const ZString& name) { return name.startsWith("ZORAgent-"); }

// The exit listener's name does not start with ZORAgent-, so that thread is skipped without
// counting as an agent thread.
bool isSkippedThreadName(const ZString& name) {
  return name.startsWith("ZORAgent-") || name.startsWith("ZOR-Process-Exit-Listener");
}

bool isAgentServiceThreadName(const ZString& name) {
  return name.startsWith("ZORAgent-AsyncSamplingEventsProcessor") || name.startsWith("ZORAgent-CpuSampler") ||
         name.startsWith("ZORAgent-OomeSnapshotDetector");
}

void addToAllThreads(ThreadInfo* thread, ScopedLock&) { allThreads.add(thread); }

ThreadInfo::ThreadInfo(const ZString& threadName, const ZString& threadGroupName, ThreadHandle handle,
                       i64 threadId, jobject ref, bool isDaemon)
    : pendingLine(0),
      seenEventGeneration(-1),
      tracingStackSent(false),
      monitorEventRow(0),
      callTree(nullptr),
      nodeToFrame(nullptr),
      eventBuffer(nullptr),
      eventCount(0),
      replayCursor(0),
      appendingUnlocked(false),
      threadHandle(handle),
      threadRef(ref),
      threadRecordIndex(0),
      threadIndex(0),
      serial(0),
      lastSampledFrame(-1),
      activityFrame(-1),
      activityCpuNs(-1),
      activityUptimeNs(-1),
      allocationSampleCounter(0),
      nativeAllocationCounter(0),
      createdObjectSize(0),
      isAgentThread(false),
      skipThread(false),
      isAgentServiceThread(false),
      namesKnown(false),
      daemon(false),
      lookedUp(false),
      nameId(-1),
      pendingExceptionClassId(-1),
      pendingThrowNode(-1),
      timeStack(nullptr),
      tracingFrame(-1),
      clockReadCostNs(0),
      lastExceptionObjectId(0),
      lastExceptionRecord(0),
      lastSampleCpuNs(0),
      lastSampleWallNs(0),
      sampledStack(nullptr) {
  DB* db = ourDb;
  if (db == nullptr) {
    assertionFailed("db is NULL", "ThreadInfo", 84);
  }
  timeStack = new ZVector<TracingStart>();
  threadRecordIndex = db->threadTable->ids.allocate();
  threadIndex = threadIndexPool.allocate();
  // Incremented before use, so the first serial is 1 and 0 can mean no thread.
  threadSerialCounter += 1;
  serial = static_cast<i32>(threadSerialCounter);
  threadsBySerial.put(serial, this);
  setName(threadName);
  // An empty name leaves this false, so the first refreshNames reads the names from the JVM.
  namesKnown = threadName.length > 0;
  lookedUp = false;
  // The group name and daemon flag given here are the thread's own: keep
  // them, so that a record whose names were known up front writes them to
  // its ThreadRecord at thread end instead of an empty group.
  groupName = threadGroupName;
  daemon = isDaemon;

  ThreadRecord* r = db->threadTable->record(threadRecordIndex, true);
  r->groupNameId = intern(threadGroupName.text, false);
  r->daemon = isDaemon ? 1 : 0;
  r->threadId = threadId;
  r->startTimeNs = handle != 0 ? agentUptimeClock.elapsedNs() : 0;
  r->threadIndex = threadIndex;
  r->serial = serial;
  r->stamp = db->generation;
}

// Pending events must have been replayed before, as onThreadEnd does, because they are lost with
// the buffer. The registry and the totals are shared, so this needs ourLock just like the
// constructor.
ThreadInfo::~ThreadInfo() {
  threadsBySerial.remove(serial);
  finishedNativeAllocationTotal += nativeAllocationCounter;
  finishedCreatedObjectSizeTotal += createdObjectSize;
  delete[] eventBuffer;
  eventBuffer = nullptr;
  delete nodeToFrame;
  nodeToFrame = nullptr;
  delete callTree;
  callTree = nullptr;
  delete sampledStack;
  sampledStack = nullptr;
  if (threadHandle != 0) {
    closeThreadHandle(threadHandle);
    threadHandle = 0;
  }
  delete timeStack;
  timeStack = nullptr;
}

void ThreadInfo::setName(const ZString& newName) {
  name = newName;
  // The old string id no longer fits the name; -1 makes updateThreadRecord look the id up again.
  nameId = -1;
  isAgentThread = isAgentThreadName(name);
  skipThread = isSkippedThreadName(name);
  isAgentServiceThread = isAgentServiceThreadName(name);
}

void ThreadInfo::refreshNames(JNIEnv* jni, jthread thread, bool force) {
  // This test without the lock pairs with the release store at the end: a thread that sees true
  // also sees the names written before it.
  if (!force && __atomic_load_n(&namesKnown, __ATOMIC_ACQUIRE)) {
    return;
  }
  if (jni == nullptr) {
    assertionFailed("assertion failed: value is NULL", "ThreadInfo", 164);
  }
  // The sampler and the monitor code refresh other threads' records: the
  // names are written under ourLock, and only once without force.
  ZString n;
  ZString group;
  bool isDaemon = false;
  // The JVM is asked before this method takes ourLock, which keeps the JVMTI calls out of the
  // locked part. Another thread may store the names in the meantime, hence the second test under
  // the lock.
  readThreadNames(jni, thread, n, group, isDaemon);
  ScopedLock lock(&ourLock, "ThreadInfo:166");
  if (!force && namesKnown) {
    return;
  }
  groupName = group;
  daemon = isDaemon;
  if (!(n == name)) {
    name = n;
    nameId = -1;
    isAgentThread = isAgentThreadName(name);
    skipThread = isSkippedThreadName(name);
    isAgentServiceThread = isAgentServiceThreadName(name);
  }
  __atomic_store_n(&namesKnown, true, __ATOMIC_RELEASE);
}

void ThreadInfo::readThreadNames(JNIEnv* jni, jthread thread, ZString& name, ZString& groupName, bool& daemon) {
  jvmtiThreadInfo info{};
  // On failure, or once mainEnv is gone, the outputs are blanked instead of keeping what the
  // caller passed in.
  if (mainEnv == nullptr || mainEnv->GetThreadInfo(thread, &info) != JVMTI_ERROR_NONE) {
    name = ZString();
    groupName = ZString();
    daemon = false;
    return;
  }
  jvmtiThreadGroupInfo group{};
  bool haveGroup = false;
  if (info.thread_group != nullptr) {
    haveGroup = mainEnv->GetThreadGroupInfo(info.thread_group, &group) == JVMTI_ERROR_NONE;
    // JVMTI hands these objects out as JNI local references; deleting them at once keeps them from
    // piling up in a thread that stays in native code for long.
    jni->DeleteLocalRef(info.thread_group);
  }
  if (info.context_class_loader != nullptr) {
    jni->DeleteLocalRef(info.context_class_loader);
  }
  name = ZString::stringOrEmpty(info.name);
  groupName = haveGroup ? ZString::stringOrEmpty(group.name) : ZString();
  daemon = info.is_daemon != JNI_FALSE;
  if (haveGroup && group.parent != nullptr) {
    jni->DeleteLocalRef(group.parent);
  }
  // JVMTI allocated these strings and the agent has to free them, but not before the ZStrings
  // above are made from them.
  if (info.name != nullptr) {
    jvmtiDeallocate(info.name);
  }
  if (haveGroup && group.name != nullptr) {
    jvmtiDeallocate(group.name);
  }
}

void ThreadInfo::updateThreadRecord(DB* db) {
  if (db == nullptr) {
    assertionFailed("assertion failed: value is NULL", "ThreadInfo", 212);
  }
  ThreadRecord* r = db->threadTable->record(threadRecordIndex, true);
  // Example: the record holds id 5 and a rename has set nameId to -1. If intern returns 7, name,
  // group and daemon flag are written and stamped; if it returns 5, only nameId is updated. A
  // change of the group or daemon flag alone is therefore not written.
  if (r->nameId != nameId) {
    nameId = intern(name.text, false);
    if (r->nameId != nameId) {
      r->nameId = nameId;
      r->daemon = daemon ? 1 : 0;
      r->groupNameId = intern(groupName.text, false);
      r->stamp = db->generation;
    }
  }
}

i64 ThreadInfo::cpuTimeNs() {
  // The native handle is preferred; the JVMTI call serves records that have only a thread
  // reference.
  if (threadHandle != 0) {
    return getThreadCpuTimeNs(threadHandle);
  }
  if (threadRef != nullptr) {
    jlong t = 0;
    checkJvmtiError(mainEnv->GetThreadCpuTime(threadRef, &t), "ThreadInfo", 1131);
    return t < 0 ? 0 : t;
  }
  return 0;
}

// The record shares its index with the pair's thread_frame record, which getOrCreate makes when
// the frame is new to this thread.
CpuProfilingRecord& ThreadInfo::cpuRecordOf(i32 frame) {
  DB* db = ourDb;
  const i32 i = db->tfi->getOrCreate(threadIndex, frame, true);
  if (i < 0) {
    assertionFailed("assertion failed", "DB", 107);
  }
  return *db->cpuProfilingTable->record(i, true);
}

ZMap<int, int>& ThreadInfo::nodeToFrameMap() {
  if (nodeToFrame == nullptr) {
    nodeToFrame = new ZMap<int, int>(1024);
  }
  return *nodeToFrame;
}

// clockReadCostNs is left alone: it is a running sum, and each open frame stores the value it had
// at its start.
void ThreadInfo::resetTracingState() {
  tracingFrame = -1;
  timeStack->size = 0;
  lastExceptionObjectId = 0;
  lastExceptionRecord = 0;
}

ThreadInfo* threadInfoOf(JNIEnv* jni, jthread thread) {
  // Null once a refused attach has taken the environments down.
  jvmtiEnv* env = mainEnv;
  if (env == nullptr) {
    return nullptr;
  }
  // If GetPhase fails, phase keeps this value and the lookup goes on to the thread-local storage.
  jvmtiPhase phase = JVMTI_PHASE_DEAD;
  env->GetPhase(&phase);
  // In the start phase every thread gets the same record.
  if (phase == JVMTI_PHASE_START) {
    return vmStartThreadInfo;
  }
  void* data = nullptr;
  if (env->GetThreadLocalStorage(thread, &data) != JVMTI_ERROR_NONE || data == nullptr) {
    return nullptr;
  }
  ThreadInfo* record = static_cast<ThreadInfo*>(data);
  record->lookedUp = true;
  // Until the names are known this calls into the JVM and takes ourLock; after that it costs one
  // atomic load.
  record->refreshNames(jni, thread, false);
  return record;
}
