#pragma once

#include <jni.h>
#include <jvmti.h>

#include <exception>

#include "database/ZFrameStorageJava.h"
#include "foundation/Types.h"
#include "foundation/ZMap.h"
#include "foundation/ZString.h"
#include "foundation/ZVector.h"
#include "snapshots/ClassDumpInfo.h"

class SnapshotWriter;

// The state of the memory snapshot being written, the object indexes that
// identify objects in the file, and the class records (UTF8, LOAD CLASS,
// CLASS DUMP) of its heap part. Everything here runs on the capturing
// thread under ourLock, except the callbacks, which the JVM runs on its VM
// thread while the capturing thread waits in the JVMTI heap function.

// A thread's serial and the global frame of its top frame at capture time.
struct ThreadRootInfo {
  u32 serial;
  u32 frame;
};

// Root kinds by the order of their names in rootKindNameIds.
enum RootKindName {
  ROOT_JNI_GLOBAL = 0,
  ROOT_SYSTEM_CLASS,
  ROOT_MONITOR,
  ROOT_THREAD,
  ROOT_OTHER,
  ROOT_JNI_LOCAL,
  ROOT_STACK_LOCAL,
  ROOT_KIND_COUNT
};
extern const char* const kRootKindNames[ROOT_KIND_COUNT];

// Per capture; emptied (maps) or freed (arrays) by releaseHeapState.
extern ZMap<long long, ClassDumpInfo*>& classDumpInfos;  // class tag -> owned description
extern ZMap<long long, ThreadRootInfo>& threadRootInfos;  // thread object tag -> root info
extern ZMap<jmethodID, ZVector<StackLocal*>*>& methodStackLocals;
extern i32* ourArrayLengths;                  // N + 1 entries, by object index; -1 not an array
extern i64* ourInstanceFieldBlockPositions;   // N + 1 entries: file position of an object's placeholders
extern i64 placeholderCount;
extern i64 javaLangClassTag;
extern u32 rootKindNameIds[ROOT_KIND_COUNT];  // string ids; 0 until the first memory snapshot
// N of the snapshot being written: indexes read from tags outside 1 .. N
// are taken as no object (0).
extern i32 snapshotObjectCount;
// The largest object index a snapshot may give (2^31 - 1; tests lower it).
extern i64 snapshotIndexLimit;

// Thrown by assignSnapshotIndex when the heap holds more objects than an
// index can number; the capture ends with the text of snapshotOverflowText.
struct SnapshotIndexOverflow {};
ZString snapshotOverflowText();

// The description of classes that the snapshot does not know: no fields.
ClassDumpInfo* unknownClassInfo();

// The next index (counter starts at -1 and counts down) in a tag: kept in
// the object's enumerator record when it has one, else as -index in the
// low half; an unstamped tag also gets the current generation.
i64 assignSnapshotIndex(i64 tag, i64* counter);
// The object index of a pure tag: its enumerator record's index when > 0,
// -pureTag otherwise; 0 for no object or an index outside 1 .. N.
i32 objectIdOfTag(i32 pureTag);
i32 objectIdOfFullTag(i64 tag);

// The description of a class tag (unknownClassInfo, logged, when there is
// none); a tag of 0 is fatal. location names the caller in the messages.
ClassDumpInfo* classInfoOf(i64 classTag, i32 location);

// What the enumerator knows about the allocation of an object.
struct AllocationInfo {
  u32 objectId;
  i32 thread;
  i32 frame;  // global frame of the allocation site
  i64 time;
};
AllocationInfo allocationInfoOf(i32 pureTag);
// The flags, size, generation and allocation data behind a dump's tag byte.
void writeObjectDumpPrefix(SnapshotWriter* writer, i64 tag, i64 size);
void writeClassDump(i64 tag, ClassDumpInfo* info, SnapshotWriter* writer);
// UTF8 records of every class's own field names and its name, then the
// LOAD CLASS records, in the iteration order of classDumpInfos.
void writeClassRecords(SnapshotWriter* writer);

// Frees the arrays and empties the maps of the capture.
void releaseHeapState();

// IterateOverHeap callbacks of the index passes (user data: the counter).
jvmtiIterationControl JNICALL tagObjectCallback(jlong classTag, jlong size, jlong* tag, void* userData);
jvmtiIterationControl JNICALL tagClassMirrorCallback(jlong classTag, jlong size, jlong* tag, void* userData);
jvmtiIterationControl JNICALL flagClassMirrorCallback(jlong classTag, jlong size, jlong* tag, void* userData);
// IterateThroughHeap callback of pass "ITH 1".
jint JNICALL recordArrayLengthCallback(jlong classTag, jlong size, jlong* tag, jint length, void* userData);

// A heap callback's body runs inside this guard: the JVM's VM thread must
// see no exception, so a failure is kept in heapPassFailure, the iteration
// is aborted (every later callback aborts at once) and the capture raises
// the failure once the JVMTI call has returned (raiseHeapPassFailure).
extern std::exception_ptr heapPassFailure;
template <class R, class F>
inline R heapCallback(R abortValue, F&& body) noexcept {
  if (heapPassFailure) {
    return abortValue;
  }
  try {
    return body();
  } catch (...) {
    heapPassFailure = std::current_exception();
    return abortValue;
  }
}
// Rethrows (and clears) a failure kept by a callback.
void raiseHeapPassFailure();

// Test seam: called with the name of each step of a capture ("suspended",
// "tables", "heap", "object", "map", ...) when set; it may raise a fatal
// error or change the file, as a test wants. Null in production.
extern void (*captureStepHook)(const char* step);
inline void captureStep(const char* step) {
  if (captureStepHook != nullptr) captureStepHook(step);
}
