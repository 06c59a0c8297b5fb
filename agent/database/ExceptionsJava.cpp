// The throwing thread's side of exception telemetry, and the replay of its
// exception events.
#include "database/DB.h"
#include "database/Exceptions.h"
#include "database/StringPool.h"
#include "database/ThreadEventBuffer.h"
#include "database/ThreadInfo.h"
#include "database/ZNodeTree.h"
#include "foundation/AgentLog.h"
#include "foundation/Fatal.h"
#include "foundation/JavaGlobals.h"
#include "foundation/ScopedLock.h"
#include "state/JavaGlobals.h"

namespace {

// Unit name passed to requireDb in processExceptionEvent.
constexpr const char* kUnit = "ExceptionsJava";

// vmDead is tested first, so no JVMTI call is made once it is set. phase starts as DEAD, and a
// failing GetPhase counts as not live.
bool handlersRecord() {
  if (vmDead) return false;
  jvmtiPhase phase = JVMTI_PHASE_DEAD;
  return mainEnv->GetPhase(&phase) == JVMTI_ERROR_NONE && phase == JVMTI_PHASE_LIVE;
}

// The ids travel as unsigned words, so a throw node of -1 is stored as 0xFFFFFFFF.
void appendException(ThreadInfo* thread, i32 throwNode, i32 catchNode, i32 classId, i32 objectId) {
  const u32 w[5] = {EVENT_EXCEPTION, static_cast<u32>(throwNode), static_cast<u32>(catchNode),
                    static_cast<u32>(classId), static_cast<u32>(objectId)};
  appendEvent(thread, w, 5, true);
}

}  // namespace

// Maps thread, throw frame, catch frame and class name to an index in exceptionTable. A stored
// value of 0 counts as no record.
ZMap<ExceptionKey, int>* exceptionIndex = new ZMap<ExceptionKey, int>(1024);
std::atomic<u32> exceptionObjectIdCounter{0};
std::atomic<bool> exceptionTagsSet{false};

// With a catch to come, the throw is only parked in the thread's pending fields and
// onExceptionCaught appends the event. Without one, the event goes out at once with catch node 0,
// and pending is cleared so that a later catch cannot pair with an older throw.
void onExceptionThrown(JNIEnv* env, ThreadInfo* thread, jobject exception, bool hasCatch) {
  if (!handlersRecord()) return;
  // While CPU tracing has sent the thread's stack, its tracing frame is the
  // throw site (known at replay time); an attached agent's tracing may have
  // missed frames, so it asks the JVM.
  const bool tracingKnowsStack =
      __atomic_load_n(&thread->tracingStackSent, __ATOMIC_RELAXED) && (capabilityWord & 0x400) == 0;
  // -1 tells processExceptionEvent to take the thread's tracing frame at replay instead of a node.
  const i32 throwNode = tracingKnowsStack ? -1 : thread->getCallTree().stackNodeWithLine(env);
  const i32 classId = exceptionClassId(env, exception);
  if (hasCatch) {
    thread->pendingThrowNode = throwNode;
    thread->pendingExceptionClassId = classId;
    return;
  }
  thread->pendingExceptionClassId = -1;
  appendException(thread, throwNode, 0, classId, exceptionObjectId(exception));
}

// A pending class id of -1 means that no throw is waiting. Class id 0, an unknown class, still
// counts as waiting and is reported.
void onExceptionCaught(JNIEnv* env, ThreadInfo* thread, jobject exception) {
  if (!handlersRecord() || thread->pendingExceptionClassId == -1) return;
  const i32 catchNode = thread->getCallTree().stackNodeWithLine(env);
  appendException(thread, thread->pendingThrowNode, catchNode, thread->pendingExceptionClassId,
                  exceptionObjectId(exception));
  thread->pendingExceptionClassId = -1;
}

// The class object's tag in exceptionEnv caches the id of its interned name. The result is 0 for a
// null exception, a failing GetTag or an empty name, and processExceptionEvent turns that into
// "<unknown>".
i32 exceptionClassId(JNIEnv* env, jobject exception) {
  if (exception == nullptr) return 0;
  jclass c = env->GetObjectClass(exception);
  jlong tag = 0;
  if (exceptionEnv->GetTag(c, &tag) != JVMTI_ERROR_NONE) {
    env->DeleteLocalRef(c);
    return 0;
  }
  if (tag == 0) {
    // Reached only while the class has no tag, so later exceptions of a tagged class do not take
    // ourLock here.
    ScopedLock lock(&ourLock, "ExceptionsJava:27");
    ZString name;
    getClassName(name, c, "");
    if (name.length > 0) {
      tag = intern(name.text, true);
      exceptionTagsSet.store(true, std::memory_order_relaxed);
      exceptionEnv->SetTag(c, tag);
    }
  }
  env->DeleteLocalRef(c);
  return static_cast<i32>(tag);
}

// The id lives in the object's own tag, so throwing the same object again gives the same id. The
// replay relies on this to notice a rethrow.
i32 exceptionObjectId(jobject exception) {
  if (exception == nullptr) return 0;
  jlong tag = 0;
  exceptionEnv->GetTag(exception, &tag);
  if (tag != 0) return static_cast<i32>(tag);
  // fetch_add returns the old value, so the first id is 1 and 0 stays free for "no object".
  const u32 id = exceptionObjectIdCounter.fetch_add(1, std::memory_order_relaxed) + 1;
  exceptionTagsSet.store(true, std::memory_order_relaxed);
  exceptionEnv->SetTag(exception, static_cast<jlong>(id));
  return static_cast<i32>(id);
}

// Finds the record of the key or creates it. The key's fields are written only on creation; count
// and stamp are left to the caller.
i32 exceptionRecordIndex(DB* db, const ExceptionKey& key) {
  const i32 slot = exceptionIndex->indexOf(key);
  if (slot != -1 && exceptionIndex->values[slot] != 0) return exceptionIndex->values[slot];
  const i32 i = db->exceptionTable->ids.allocate();
  exceptionIndex->put(key, i);
  ExceptionRecord* r = db->exceptionTable->record(i, true);
  r->threadSerial = key.threadSerial;
  r->throwFrame = key.throwFrame;
  r->catchFrame = key.catchFrame;
  r->classNameId = key.classNameId;
  return i;
}

void processExceptionEvent(ThreadInfo* thread, i32 throwNode, i32 catchNode, i32 classNameId, i32 objectId) {
  DB* db = requireDb(kUnit, 70);
  i32 throwFrame = throwNode == -1 ? thread->tracingFrame : globalFrameOfNode(thread, throwNode);
  if (throwFrame == -1) {
    ZString line("warning: p_e: 1: ");
    line.append(throwNode);
    line.append(" ");
    line.append(catchNode);
    line.append(" ");
    line.append(classNameId);
    line.append(" ");
    line.append(objectId);
    logMessage(line);
    return;
  }
  const i32 catchFrame = globalFrameOfNode(thread, catchNode);
  // Example: object 7 thrown at A and caught at B gives (A, B) count 1. Rethrown at C and caught
  // at D, it takes (A, B) back to 0 and counts (A, D) as 1; C is not recorded. Id 0 never matches,
  // since it names no object.
  if (objectId != 0 && objectId == thread->lastExceptionObjectId) {
    // Met again (rethrown): the exception keeps its first throw site and is
    // counted only where it is caught now.
    ExceptionRecord* previous = db->exceptionTable->record(thread->lastExceptionRecord, true);
    previous->count -= 1;
    previous->stamp = db->generation;
    throwFrame = previous->throwFrame;
  }
  if (classNameId == 0) classNameId = intern("<unknown>", false);
  const i32 i = exceptionRecordIndex(db, ExceptionKey{thread->serial, throwFrame, catchFrame, classNameId});
  ExceptionRecord* r = db->exceptionTable->record(i, true);
  r->count += 1;
  r->stamp = db->generation;
  // Remembered for the next event of this thread, which may be a rethrow of the same object.
  thread->lastExceptionObjectId = objectId;
  thread->lastExceptionRecord = i;
}
