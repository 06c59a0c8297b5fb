// The heap part of a memory snapshot on the capturing thread: the passes
// that number the objects and describe the classes, and the passes that
// write the heap dump segment.
#include <cstring>

#include "database/DB.h"
#include "database/ThreadEventBuffer.h"
#include "database/ThreadInfo.h"
#include "database/ZFrameStorage.h"
#include "database/ZMethod.h"
#include "foundation/AgentLog.h"
#include "foundation/Fatal.h"
#include "foundation/JavaGlobals.h"
#include "foundation/JniUtils.h"
#include "foundation/Progress.h"
#include "foundation/ScopedLock.h"
#include "foundation/ZSet.h"
#include "instrumentation/AllocationRecording.h"
#include "snapshots/MemorySnapshotHeap.h"
#include "snapshots/MemorySnapshotJava.h"
#include "snapshots/MemorySnapshotJava2.h"
#include "snapshots/ObjectEnumerator.h"
#include "snapshots/SnapshotCommon.h"
#include "snapshots/SnapshotWriter.h"
#include "state/JavaGlobals.h"
#include "state/Options.h"

namespace {
constexpr const char* kUnit = "MemorySnapshot.cpp";
constexpr jint kMaxStackDepth = 10000;
// Local references made by this code beside those that JVMTI hands out.
constexpr jint kSpareLocalRefs = 32;

bool oldIbm() {
  static const bool cached = ourOptions.hasInternalOption("_old_ibm");
  return cached;
}

jlong tagOf(jobject object, i32 line) {
  jlong tag = 0;
  checkJvmtiError(mainEnv->GetTag(object, &tag), kUnit, line);
  return tag;
}

// A pseudo method's frame directly below the root of the frame tree.
i32 pseudoMethodFrame(const char* name) {
  const i32 id = getMethodId(ZString(), ZString(name), ZString("()"), ZString(), ZString(), false);
  return ZFrameStorage::childOf(0, static_cast<u32>(id));
}

i32 startupAllocationStackId() {
  static i32 frame = -1;
  if (frame == -1) frame = pseudoMethodFrame("<Objects allocated during JVM startup>");
  return frame;
}

// A JVMTI array of local references, deleted and handed back on every way
// out; the JNI frame is made large enough to hold them all.
template <class T>
struct LocalRefs {
  JNIEnv* jni;
  jint count = 0;
  T* refs = nullptr;
  explicit LocalRefs(JNIEnv* jni) : jni(jni) {}
  ~LocalRefs() {
    for (jint i = 0; i < count; i++) {
      if (refs[i] != nullptr) jni->DeleteLocalRef(refs[i]);
    }
    if (refs != nullptr) jvmtiDeallocate(refs);
  }
  void received() { jni->EnsureLocalCapacity(count + kSpareLocalRefs); }
  void drop(jint i) {
    jni->DeleteLocalRef(refs[i]);
    refs[i] = nullptr;
  }
  LocalRefs(const LocalRefs&) = delete;
  LocalRefs& operator=(const LocalRefs&) = delete;
};

// IterateOverHeap over every object of env, then the failure of a callback.
void iterateAll(jvmtiEnv* env, jvmtiHeapObjectCallback callback, void* userData) {
  iterateOverHeap(env, callback, userData);
  raiseHeapPassFailure();
}

// IterateThroughHeap over the tagged objects with the given callbacks.
void iterateTagged(const jvmtiHeapCallbacks& callbacks, void* userData, i32 line) {
  checkJvmtiError(mainEnv->IterateThroughHeap(JVMTI_HEAP_FILTER_UNTAGGED, nullptr, &callbacks, userData), kUnit,
                  line);
  raiseHeapPassFailure();
}

void tagJavaLangClass(JNIEnv* jni, i64* counter) {
  if (oldIbm()) {
    javaLangClassTag = -1;
    return;
  }
  jclass classClass = findClass(jni, "java/lang/Class");
  const i64 tag = assignSnapshotIndex(tagOf(classClass, 147), counter);
  checkJvmtiError(mainEnv->SetTag(classClass, tag), kUnit, 148);
  javaLangClassTag = tag;
  jni->DeleteLocalRef(classClass);
}

void recordThreadStacks(JNIEnv* jni) {
  jvmtiStackInfo* stacks = nullptr;
  jint count = 0;
  if (mainEnv->GetAllStackTraces(kMaxStackDepth, &stacks, &count) != JVMTI_ERROR_NONE) {
    return;
  }
  jni->EnsureLocalCapacity(count + kSpareLocalRefs);
  struct Release {
    JNIEnv* jni;
    jvmtiStackInfo* stacks;
    jint count;
    ~Release() {
      for (jint i = 0; i < count; i++) jni->DeleteLocalRef(stacks[i].thread);
      jvmtiDeallocate(stacks);
    }
  } release{jni, stacks, count};
  for (jint i = 0; i < count; i++) {
    ThreadInfo* t = threadInfoOf(jni, stacks[i].thread);
    if (t == nullptr) continue;
    const i32 frame = frameOfStackWithLocals(jni, stacks[i], &methodStackLocals);
    const i64 tag = tagOf(stacks[i].thread, 176);
    threadRootInfos.put(tag, ThreadRootInfo{static_cast<u32>(t->serial), static_cast<u32>(frame)});
  }
}

void addClassInfo(i64 tag, ClassDumpInfo* info) {
  const i32 slot = classDumpInfos.indexOf(tag);
  if (slot >= 0) {
    delete classDumpInfos.values[slot];
  }
  classDumpInfos.put(tag, info);
}

void describeLoadedClasses(JNIEnv* jni, i64* counter) {
  logWithMemory("WSN: classes...");
  LocalRefs<jclass> classes(jni);
  checkJvmtiError(mainEnv->GetLoadedClasses(&classes.count, &classes.refs), kUnit, 200);
  classes.received();
  if (classDumpInfos.size != 0) assertionFailed("assertion failed", kUnit, 203);
  for (jint i = 0; i < classes.count; i++) {
    const i64 tag = tagOf(classes.refs[i], 208);
    if (pureTagOf(tag) != 0 && !oldIbm()) continue;
    const i64 fresh = assignSnapshotIndex(tag, counter);
    if (fresh != tag) {
      checkJvmtiError(mainEnv->SetTag(classes.refs[i], fresh), kUnit, 215);
      if (tagOf(classes.refs[i], 216) != fresh) assertionFailed("assertion failed", kUnit, 217);
    }
  }
  for (jint i = 0; i < classes.count; i++) {
    const i64 tag = tagOf(classes.refs[i], 224);
    if (tag == 0) assertionFailed("assertion failed", kUnit, 225);
    if (pureTagOf(tag) == 0) assertionFailed("assertion failed", kUnit, 226);
    addClassInfo(tag, new ClassDumpInfo(jni, classes.refs[i]));
    classes.drop(i);
  }
  logWithMemory(withNumber("WSN: loaded classes: ", classes.count));
}

// In classMirrorEnv: java.lang.Class tagged 1, every instance of it 2.
void flagClassMirrors(JNIEnv* jni) {
  jclass classClass = findClass(jni, "java/lang/Class");
  classMirrorEnv->SetTag(classClass, 1);
  jni->DeleteLocalRef(classClass);
  iterateOverHeap(classMirrorEnv, &flagClassMirrorCallback, nullptr);
}

// Whether JVMTI names the class of a mirror with a reference type's
// signature (a class or an array class; not a primitive type, nor the
// "void" of a mirror whose class was unloaded).
bool namesReferenceType(jclass mirror) {
  char* signature = nullptr;
  if (mainEnv->GetClassSignature(mirror, &signature, nullptr) != JVMTI_ERROR_NONE || signature == nullptr) {
    return false;
  }
  const bool reference = signature[0] == 'L' || signature[0] == '[';
  jvmtiDeallocate(signature);
  return reference;
}

// The class mirrors of the JVM's shared archive that no loaded class uses.
// The archive brings a mirror for each class it holds; a class that is not
// loaded, or one loaded while the archived objects could not be used (a
// class file load hook, for one), leaves its archived mirror in the heap
// where no root reaches it. Such a mirror names a class of the archive but
// is no class of this JVM (a second class of a loaded class's name, or one
// never loaded, with neither fields nor size), and the JVM's own heap dump
// leaves it out: it gets no snapshot index and no class description.
//
// In classMirrorEnv every instance of java.lang.Class is tagged 2, the
// loaded classes then 4; of the rest, those with a reference type's name
// are the dormant mirrors (tagged 3), and the others (the primitive types,
// the mirrors of unloaded classes) stay 2 for describeOtherClassMirrors.
// While the mirrors are numbered, each dormant one carries the tag of
// java.lang.Class in mainEnv, which the numbering passes skip; its own tag
// (without a snapshot index) is put back on every way out.
class DormantMirrors {
 public:
  explicit DormantMirrors(JNIEnv* jni) : mirrors(jni) {
    if (classMirrorEnv == nullptr || oldIbm()) return;
    flagClassMirrors(jni);
    {
      LocalRefs<jclass> classes(jni);
      checkJvmtiError(mainEnv->GetLoadedClasses(&classes.count, &classes.refs), kUnit, 200);
      for (jint i = 0; i < classes.count; i++) classMirrorEnv->SetTag(classes.refs[i], 4);
    }
    jlong mirrorTag = 2;
    classMirrorEnv->GetObjectsWithTags(1, &mirrorTag, &mirrors.count, &mirrors.refs, nullptr);
    mirrors.received();
    savedTags = new jlong[static_cast<size_t>(mirrors.count) + 1]();
    for (jint i = 0; i < mirrors.count; i++) {
      if (namesReferenceType(static_cast<jclass>(mirrors.refs[i]))) {
        classMirrorEnv->SetTag(mirrors.refs[i], 3);
      } else {
        mirrors.drop(i);
      }
    }
  }

  // Gives each dormant mirror the tag of java.lang.Class in mainEnv.
  void hide() {
    i32 dormant = 0;
    for (; hidden < mirrors.count; hidden++) {
      jobject mirror = mirrors.refs[hidden];
      if (mirror == nullptr) continue;
      jlong tag = tagOf(mirror, 257);
      if (tag == javaLangClassTag) tag = 0;
      if (pureTagOf(tag) < 0) tag = static_cast<jlong>(static_cast<u64>(tag) & 0xFFFFFFFF00000000ull);
      savedTags[hidden] = tag;
      checkJvmtiError(mainEnv->SetTag(mirror, javaLangClassTag), kUnit, 263);
      dormant++;
    }
    if (mirrors.count > 0) logWithMemory(withNumber("WSN: dormant class mirrors: ", dormant));
  }

  // Puts the hidden mirrors' own tags back.
  ~DormantMirrors() {
    for (jint i = 0; i < hidden && i < mirrors.count; i++) {
      if (mirrors.refs[i] != nullptr) mainEnv->SetTag(mirrors.refs[i], savedTags[i]);
    }
    delete[] savedTags;
  }

  DormantMirrors(const DormantMirrors&) = delete;
  DormantMirrors& operator=(const DormantMirrors&) = delete;

 private:
  LocalRefs<jobject> mirrors;
  jlong* savedTags = nullptr;
  jint hidden = 0;
};

// Class mirrors that GetLoadedClasses does not report (those of the
// primitive types, for instance), found as the instances of java.lang.Class
// that DormantMirrors left with the tag 2 in classMirrorEnv.
void describeOtherClassMirrors(JNIEnv* jni, i64* counter) {
  if (classMirrorEnv == nullptr) return;
  if (oldIbm()) flagClassMirrors(jni);
  LocalRefs<jobject> mirrors(jni);
  jlong mirrorTag = 2;
  classMirrorEnv->GetObjectsWithTags(1, &mirrorTag, &mirrors.count, &mirrors.refs, nullptr);
  mirrors.received();
  logWithMemory(withNumber("WSN: tagged classes: ", mirrors.count));
  i32 added = 0;
  for (jint i = 0; i < mirrors.count; i++) {
    i64 tag = tagOf(mirrors.refs[i], 257);
    if (pureTagOf(tag) == 0) {
      tag = assignSnapshotIndex(tag, counter);
      if (tag == 0) assertionFailed("assertion failed", kUnit, 262);
      checkJvmtiError(mainEnv->SetTag(mirrors.refs[i], tag), kUnit, 263);
      if (tagOf(mirrors.refs[i], 264) != tag) assertionFailed("assertion failed", kUnit, 264);
    }
    if (pureTagOf(tag) == 0) assertionFailed("assertion failed", kUnit, 268);
    if (classDumpInfos.size == 0 || classDumpInfos.indexOf(tag) < 0) {
      addClassInfo(tag, new ClassDumpInfo(jni, static_cast<jclass>(mirrors.refs[i])));
      added++;
    }
    mirrors.drop(i);
  }
  logWithMemory(withNumber("WSN: additional class infos: ", added));
}

// Object indexes, thread stacks and class descriptions; N in the header.
void numberObjects(JNIEnv* jni, SnapshotWriter* writer, Progress* progress) {
  i64 counter = -1;
  tagJavaLangClass(jni, &counter);
  Progress::advanceTo(progress, 16);
  iterateAll(mainEnv, &tagObjectCallback, &counter);
  Progress::advanceTo(progress, 17);
  {
    DormantMirrors dormant(jni);
    dormant.hide();
    iterateAll(mainEnv, &tagClassMirrorCallback, &counter);
  }
  Progress::advanceTo(progress, 18);
  recordThreadStacks(jni);
  Progress::advanceTo(progress, 19);
  describeLoadedClasses(jni, &counter);
  describeOtherClassMirrors(jni, &counter);

  const i64 n = -counter - 1;
  if (ourArrayLengths != nullptr) {
    logMessage("warning: orphan ourArrayLengths");
    delete[] ourArrayLengths;
    ourArrayLengths = nullptr;
  }
  ourArrayLengths = new i32[static_cast<size_t>(n) + 1]();
  snapshotObjectCount = static_cast<i32>(n);
  writer->patchOidCount(static_cast<i32>(n));
  logWithMemory(withNumber("WSN: tagCount=", n));
}

// The global frames of the call-tree nodes that allocation records name,
// made here on the capturing thread (under ourLock), so that the dump
// callbacks on the VM thread only look them up and never add a frame.
void resolveAllocationFrames() {
  ZSet<long long> nodes(64);
  {
    ScopedLock enumeratorLock(&objectEnumerator->lock, "ObjectEnumerator.h:61");
    objectEnumerator->records.forEachInExistingChunks([&](i32, ObjectEnumerator::Record& r) {
      if (r.myUsed && r.frame > 0) {
        nodes.add((static_cast<long long>(r.thread) << 32) | static_cast<u32>(r.frame));
      }
    });
  }
  for (i32 s = 0; s < nodes.capacity; s++) {
    if (nodes.states[s] != zslotFull) continue;
    const i32 serial = static_cast<i32>(nodes.keys[s] >> 32);
    const i32 slot = threadsBySerial.indexOf(serial);
    if (slot >= 0 && threadsBySerial.values[slot] != nullptr) {
      globalFrameOfNode(threadsBySerial.values[slot], static_cast<i32>(static_cast<u32>(nodes.keys[s])));
    }
  }
}

void writeGcRoots(SnapshotWriter* writer) {
  checkJvmtiError(mainEnv->IterateOverReachableObjects(&heap_root_callback_new, &stack_reference_callback_new,
                                                       nullptr, writer),
                  kUnit, 442);
  raiseHeapPassFailure();
}
}  // namespace

void writeHeapPart(ScopedLock& lock, JNIEnv* jni, DB* db, SnapshotWriter* writer, Progress* progress, i32 since,
                   ZString& error, HeapSegment& segment) {
  logWithMemory("WSN: starting heap...");
  startupAllocationStackId();
  noStackTraceFrameId();
  placeholderCount = 0;
  try {
    numberObjects(jni, writer, progress);
  } catch (const SnapshotIndexOverflow&) {
    heapPassFailure = nullptr;
    error = snapshotOverflowText();
    return;
  }
  Progress::advanceTo(progress, 20);
  jvmtiHeapCallbacks callbacks;
  std::memset(&callbacks, 0, sizeof callbacks);
  callbacks.heap_iteration_callback = &recordArrayLengthCallback;
  iterateTagged(callbacks, nullptr, 314);
  Progress::advanceTo(progress, 22);
  logWithMemory("WSN: ITH 1 done");

  Progress::advanceTo(progress, 23);
  writeClassRecords(writer);
  writer->beginSection(28);
  segment.start = writer->position();
  logWithMemory("WSN: heap segment...");
  for (i32 s = 0; s < classDumpInfos.capacity; s++) {
    if (classDumpInfos.states[s] == zslotFull) writeClassDump(classDumpInfos.keys[s], classDumpInfos.values[s], writer);
  }
  logWithMemory("WSN: classes dumped");

  if (ourInstanceFieldBlockPositions != nullptr) {
    logMessage("warning: orphan ourInstanceFieldBlockPositions");
    delete[] ourInstanceFieldBlockPositions;
    ourInstanceFieldBlockPositions = nullptr;
  }
  const i64 n = snapshotObjectCount;
  ourInstanceFieldBlockPositions = new i64[static_cast<size_t>(n) + 1]();
  resolveAllocationFrames();
  currentProgressRange->init(25, 37, n);
  std::memset(&callbacks, 0, sizeof callbacks);
  callbacks.heap_iteration_callback = &writeObjectDumpCallback;
  iterateTagged(callbacks, writer, 419);
  logWithMemory("WSN: O+OA done");
  segment.end = writer->position();
  currentProgressRange->init(37, 50, n);
  std::memset(&callbacks, 0, sizeof callbacks);
  callbacks.heap_iteration_callback = &progressOnlyCallback;
  callbacks.array_primitive_value_callback = &w_p_a;
  iterateTagged(callbacks, writer, 433);
  logWithMemory("WSN: PA done");
  Progress::advanceTo(progress, 50);
  captureStep("roots");
  writeGcRoots(writer);
  writer->endSection();
  writer->beginSection(44);
  writer->endSection();

  i32 sinceAll[BUILTIN_TABLE_COUNT];
  for (i32& s : sinceAll) s = since;
  writer->beginSection(37);
  writeCommonTables(lock, jni, nullptr, db, writer, kAllTables, 51, 52, progress, sinceAll, true);
  writer->endSection();
  logWithMemory("WSN: modified tables written");
}
