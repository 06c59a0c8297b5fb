/*
 * Numbers the objects of the heap, keeps the tables of one capture and writes the class records.
 * The tagging callbacks run first and count the indexes down through assignSnapshotIndex; the
 * writers then turn tags back into indexes with objectIdOfTag, which checks them against
 * snapshotObjectCount, so that count must be set in between. Class dumps reserve zero bytes for
 * values found later and keep their file positions in ClassDumpInfo. releaseHeapState ends the
 * capture and resets the tables.
 */
#include "snapshots/MemorySnapshotJava.h"

#include "database/DB.h"
#include "database/StringPool.h"
#include "database/ThreadEventBuffer.h"
#include "database/ThreadInfo.h"
#include "foundation/AgentLog.h"
#include "foundation/Fatal.h"
#include "snapshots/ObjectEnumerator.h"
#include "snapshots/ObjectGenerations.h"
#include "snapshots/SnapshotWriter.h"

namespace {
// The unit names and line constants are fixed texts for failure reports; they do not follow edits
// to this code.
constexpr const char* kUnit = "MemorySnapshotJava.h";
constexpr const char* kUnit2 = "MemorySnapshotJava2.h";
constexpr i32 kLineClassTagZero = 511;
constexpr i32 kLineNoThreadOfFrame = 101;

// The last class looked up: objects of one class often follow each other.
i64 lastClassTag = 0;
// Only successful lookups are kept here, so an unknown class tag is searched for and logged each
// time.
ClassDumpInfo* lastClassInfo = nullptr;

// A string without a record or text is written as empty, so its id is still defined. The record
// length counts the 4-byte id: "size" gives 4 + 4 = 8.
void writeUtf8Record(SnapshotWriter* writer, u32 id) {
  checkRecordIndex(static_cast<i32>(id));
  const StringRecord* r = ourDb->stringTable->record(static_cast<i32>(id), false);
  const char* text = r == nullptr || r->text == nullptr ? "" : r->text;
  const u32 length = static_cast<u32>(std::strlen(text));
  writer->writeByte(1);
  writer->writeInt(0);
  writer->writeInt(4 + length);
  writer->writeId(id);
  for (u32 i = 0; i < length; i++) {
    writer->writeByte(static_cast<u8>(text[i]));
  }
}
}  // namespace

const char* const kRootKindNames[ROOT_KIND_COUNT] = {
    "JVMTI_HEAP_ROOT_JNI_GLOBAL", "JVMTI_HEAP_ROOT_SYSTEM_CLASS", "JVMTI_HEAP_ROOT_MONITOR",
    "JVMTI_HEAP_ROOT_THREAD",     "JVMTI_HEAP_ROOT_OTHER",        "JVMTI_HEAP_ROOT_JNI_LOCAL",
    "JVMTI_HEAP_ROOT_STACK_LOCAL"};

ZMap<long long, ClassDumpInfo*>& classDumpInfos = *new ZMap<long long, ClassDumpInfo*>(1024);
ZMap<long long, ThreadRootInfo>& threadRootInfos = *new ZMap<long long, ThreadRootInfo>(16);
ZMap<jmethodID, ZVector<StackLocal*>*>& methodStackLocals = *new ZMap<jmethodID, ZVector<StackLocal*>*>(512);
i32* ourArrayLengths = nullptr;
i64* ourInstanceFieldBlockPositions = nullptr;
i64 placeholderCount = 0;
i64 javaLangClassTag = -1;
u32 rootKindNameIds[ROOT_KIND_COUNT] = {};
i32 snapshotObjectCount = 0;
i64 snapshotIndexLimit = INT32_MAX;
std::exception_ptr heapPassFailure;
void (*captureStepHook)(const char* step) = nullptr;

ZString snapshotOverflowText() {
  ZString text("Too many objects for a memory snapshot: more than ");
  text.append(static_cast<long long>(snapshotIndexLimit));
  return text;
}

// The failure is cleared before the rethrow, otherwise heapCallback would abort the next pass at
// its first object.
void raiseHeapPassFailure() {
  if (heapPassFailure) {
    std::exception_ptr failure = heapPassFailure;
    heapPassFailure = nullptr;
    std::rethrow_exception(failure);
  }
}

// One shared instance outside classDumpInfos, so releaseHeapState does not delete it.
ClassDumpInfo* unknownClassInfo() {
  static ClassDumpInfo* unknown = nullptr;
  if (unknown == nullptr) {
    unknown = new ClassDumpInfo("_Unknown");
  }
  return unknown;
}

// With the counter at -5 the index is 5 and the counter moves to -6. An object without an
// enumerator record then gets 0xFFFFFFFB in the low half of its tag.
i64 assignSnapshotIndex(i64 tag, i64* counter) {
  const i64 c = *counter;
  const i64 index = -c;
  // Checked before anything changes, so an overflow leaves the counter and the object's record as
  // they were.
  if (index > snapshotIndexLimit) {
    throw SnapshotIndexOverflow();
  }
  *counter = c - 1;
  const i32 pureTag = pureTagOf(tag);
  u64 result = static_cast<u64>(tag);
  if (pureTag >= 1) {
    objectEnumerator->setSnapshotIndex(pureTag, static_cast<i32>(index));
  } else {
    // The casts through 32 bits keep the sign of c out of the high half, which holds the
    // generation.
    result = (result & 0xFFFFFFFF00000000ull) | static_cast<u32>(static_cast<i32>(c));
  }
  if ((result >> 32) == 0) {
    result |= static_cast<u64>(static_cast<u32>(currentGeneration())) << 32;
  }
  return static_cast<i64>(result);
}

// With N = 10, pure tag -7 gives 7, while 0 and -11 give 0. The index is 64 bits wide so that
// negating the smallest i32 cannot overflow.
i32 objectIdOfTag(i32 pureTag) {
  i64 index;
  if (pureTag > 0) {
    ObjectEnumerator::Record r{};
    objectEnumerator->getRecord(pureTag, &r);
    index = r.snapshotIndex;
  } else {
    index = -static_cast<i64>(pureTag);
  }
  return index >= 1 && index <= snapshotObjectCount ? static_cast<i32>(index) : 0;
}

i32 objectIdOfFullTag(i64 tag) { return objectIdOfTag(pureTagOf(tag)); }

ClassDumpInfo* classInfoOf(i64 classTag, i32 location) {
  if (classTag == 0) {
    ZString message("class_tag=0 at ");
    message.append(static_cast<long long>(location));
    fatalError(message, kUnit, kLineClassTagZero);
  }
  if (classTag == lastClassTag && lastClassInfo != nullptr) {
    return lastClassInfo;
  }
  const i32 slot = classDumpInfos.indexOf(classTag);
  if (slot >= 0 && classDumpInfos.values[slot] != nullptr) {
    lastClassTag = classTag;
    lastClassInfo = classDumpInfos.values[slot];
    return lastClassInfo;
  }
  ZString line("warning: unknown class tag ");
  line.append(static_cast<long long>(classTag));
  line.append("; line=");
  line.append(static_cast<long long>(location));
  logMessage(line);
  return unknownClassInfo();
}

// The sign of r.frame selects its meaning: 0 is no allocation data, -42 is global frame 42, and a
// positive value is a node of the allocating thread that needs that thread's ThreadInfo to become
// a global frame.
AllocationInfo allocationInfoOf(i32 pureTag) {
  ObjectEnumerator::Record r{};
  objectEnumerator->getRecord(pureTag, &r);
  AllocationInfo info{r.objectId, 0, 0, 0};
  if (r.frame != 0) {
    info.thread = r.thread;
    if (r.frame < 0) {
      info.frame = -r.frame;
    } else {
      const i32 slot = threadsBySerial.indexOf(r.thread);
      ThreadInfo* owner = slot >= 0 ? threadsBySerial.values[slot] : nullptr;
      if (owner == nullptr) {
        assertionFailed("assertion failed: value is NULL", kUnit2, kLineNoThreadOfFrame);
      }
      info.frame = globalFrameOfNode(owner, r.frame);
    }
    info.time = r.allocationTime;
  }
  return info;
}

// The flags tell a reader which optional fields follow. Size 24 with an object id and no thread
// gives 0x5 and 13 bytes: flags, size, generation, object id.
void writeObjectDumpPrefix(SnapshotWriter* writer, i64 tag, i64 size) {
  const AllocationInfo info = allocationInfoOf(pureTagOf(tag));
  u8 flags = 0x4;
  if (size > 0x7FFFFFFF) flags |= 0x8;
  // The thread also decides about frame and time: all three are written or none.
  if (info.thread != 0) flags |= 0x2;
  if (info.objectId != 0) flags |= 0x1;
  writer->writeByte(flags);
  if ((flags & 0x8) != 0) {
    writer->writeLong(static_cast<u64>(size));
  } else {
    // A negative size takes the 4-byte form and is logged, then written as its low 32 bits: -1
    // becomes 4294967295.
    if (size < 0) {
      ZString line("warning: negative size ");
      line.append(static_cast<long long>(size));
      line.append(" (as unsigned int: ");
      line.append(static_cast<long long>(static_cast<u32>(size)));
      line.append(")");
      logMessage(line);
    }
    writer->writeInt(static_cast<u32>(size));
  }
  writer->writeInt(static_cast<u32>(static_cast<u64>(tag) >> 32));
  if ((flags & 0x1) != 0) writer->writeInt(info.objectId);
  if ((flags & 0x2) != 0) {
    writer->writeInt(static_cast<u32>(info.thread));
    writer->writeInt(static_cast<u32>(info.frame));
    writer->writeLong(static_cast<u64>(info.time));
  }
}

void writeClassDump(i64 tag, ClassDumpInfo* info, SnapshotWriter* writer) {
  const i32 statics = info->ownStaticCount();
  const i32 instances = info->ownInstanceCount();
  writer->ensureSectionRoom(static_cast<u64>(3 * static_cast<i64>(statics) + 2 * static_cast<i64>(instances)));
  writer->writeByte(32);
  writeObjectDumpPrefix(writer, tag, info->size);
  writer->writeId(static_cast<u32>(objectIdOfFullTag(tag)));
  writer->writeInt(0);
  writer->writeId(static_cast<u32>(info->superclassTag == 0 ? 0 : objectIdOfFullTag(info->superclassTag)));
  // These ids are not known yet; the positions allow them to be put in later without moving any
  // bytes.
  info->loaderPosition = writer->position();
  writer->writeId(0);
  info->signersPosition = writer->position();
  writer->writeId(0);
  info->protectionDomainPosition = writer->position();
  writer->writeId(0);
  writer->writeId(0);
  writer->writeId(0);
  writer->writeInt(static_cast<u32>(info->instanceBytes));
  writer->writeShort(0);
  writer->writeShort(static_cast<u16>(statics));
  bool first = true;
  // Walks from the last field down to firstOwnField, which leaves out inherited ones. 0x8 is the
  // JVM's static modifier. The entries must match the count written just before.
  for (i32 i = info->fields.size - 1; i >= info->firstOwnField; i--) {
    const _FieldInfo* f = info->fields.get(i);
    if ((f->modifiers & 0x8) == 0) continue;
    if (first) {
      info->staticsPosition = writer->position();
      first = false;
    }
    writer->writeId(f->name);
    writer->writeByte(hprofBasicType(f->type));
    // An entry is 5 bytes of id and type plus its zeroed value, so later entries are found from
    // staticsPosition by adding these lengths in the same order.
    for (i32 b = valueSize(f->type); b > 0; b--) writer->writeByte(0);
  }
  writer->writeShort(static_cast<u16>(instances));
  for (i32 i = info->fields.size - 1; i >= info->firstOwnField; i--) {
    const _FieldInfo* f = info->fields.get(i);
    if ((f->modifiers & 0x8) != 0) continue;
    writer->writeId(f->name);
    writer->writeByte(hprofBasicType(f->type));
    // Standard hprof ends an instance field after its type byte; with the modifiers an entry here
    // takes 9 bytes.
    writer->writeInt(static_cast<u32>(f->modifiers));
  }
}

// The strings come first so that the LOAD CLASS records refer to ids already defined. A name used
// by several fields is written once for each.
void writeClassRecords(SnapshotWriter* writer) {
  for (i32 s = 0; s < classDumpInfos.capacity; s++) {
    if (classDumpInfos.states[s] != zslotFull) continue;
    const ClassDumpInfo* info = classDumpInfos.values[s];
    for (i32 i = info->firstOwnField; i < info->fields.size; i++) {
      writeUtf8Record(writer, info->fields.get(i)->name);
    }
    writeUtf8Record(writer, info->name);
  }
  u32 serial = 1;
  for (i32 s = 0; s < classDumpInfos.capacity; s++) {
    if (classDumpInfos.states[s] != zslotFull) continue;
    writer->writeByte(2);
    writer->writeInt(0);
    // Four 4-byte values: class serial, class object id, stack trace serial (0) and name id.
    writer->writeInt(16);
    writer->writeInt(serial++);
    writer->writeId(static_cast<u32>(objectIdOfFullTag(classDumpInfos.keys[s])));
    writer->writeInt(0);
    writer->writeId(classDumpInfos.values[s]->name);
  }
}

void releaseHeapState() {
  delete[] ourInstanceFieldBlockPositions;
  ourInstanceFieldBlockPositions = nullptr;
  delete[] ourArrayLengths;
  ourArrayLengths = nullptr;
  classDumpInfos.deleteValuesAndFree();
  classDumpInfos.init();
  threadRootInfos.init();
  // This map owns both the vectors and their elements, so both are deleted before init drops the
  // pointers.
  for (i32 s = 0; s < methodStackLocals.capacity; s++) {
    if (methodStackLocals.states[s] != zslotFull) continue;
    ZVector<StackLocal*>* locals = methodStackLocals.values[s];
    if (locals != nullptr) {
      locals->deleteAll();
      delete locals;
    }
  }
  methodStackLocals.init();
  // lastClassInfo may point to a description deleted above; kept, it would be returned for the
  // same class tag in the next capture.
  lastClassTag = 0;
  lastClassInfo = nullptr;
  snapshotObjectCount = 0;
  heapPassFailure = nullptr;
}

// Leaves out instances of java.lang.Class, which tagClassMirrorCallback numbers, so the two passes
// do not number an object twice.
jvmtiIterationControl JNICALL tagObjectCallback(jlong classTag, jlong, jlong* tag, void* userData) {
  return heapCallback(JVMTI_ITERATION_ABORT, [&] {
    if (classTag != javaLangClassTag) {
      *tag = assignSnapshotIndex(*tag, static_cast<i64*>(userData));
    }
    return JVMTI_ITERATION_CONTINUE;
  });
}

jvmtiIterationControl JNICALL tagClassMirrorCallback(jlong classTag, jlong, jlong* tag, void* userData) {
  return heapCallback(JVMTI_ITERATION_ABORT, [&] {
    // The object that carries javaLangClassTag itself is skipped: JVMTI passes its tag as classTag
    // for class objects, so a new tag would stop the later ones from being recognized.
    if (classTag == javaLangClassTag && *tag != javaLangClassTag) {
      *tag = assignSnapshotIndex(*tag, static_cast<i64*>(userData));
    }
    return JVMTI_ITERATION_CONTINUE;
  });
}

// Expects java.lang.Class to be tagged 1 and marks the other class objects with 2. Its own tag
// stays 1, as the comparison depends on it.
jvmtiIterationControl JNICALL flagClassMirrorCallback(jlong classTag, jlong, jlong* tag, void*) {
  if (classTag == 1 && *tag != 1) {
    *tag = 2;
  }
  return JVMTI_ITERATION_CONTINUE;
}

jint JNICALL recordArrayLengthCallback(jlong classTag, jlong, jlong* tag, jint length, void*) {
  return heapCallback<jint>(JVMTI_VISIT_ABORT, [&]() -> jint {
    if (*tag != 0 && classTag != 0) {
      const i32 index = objectIdOfFullTag(*tag);
      // Index 0 stands for no object; skipping it keeps the write within entries 1 to N.
      if (index != 0) ourArrayLengths[index] = length;
    }
    return JVMTI_VISIT_OBJECTS;
  });
}
