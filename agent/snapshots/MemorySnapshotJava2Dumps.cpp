// The heap dump passes: instances and object arrays with their
// placeholders, primitive arrays with their elements, and the GC roots.
#include "database/DB.h"
#include "foundation/AgentLog.h"
#include "foundation/Fatal.h"
#include "snapshots/MemorySnapshotJava.h"
#include "snapshots/MemorySnapshotJava2.h"
#include "snapshots/ObjectEnumerator.h"
#include "snapshots/SnapshotWriter.h"

namespace {
constexpr const char* kUnit = "MemorySnapshotJava2.h";
constexpr i32 kLineWriterNull = 700;
constexpr i32 kLineTagNull = 701;
constexpr i32 kLineElementsNull = 702;
constexpr i32 kLineRootWriterNull = 742;
constexpr i32 kLineStackWriterNull = 812;
constexpr i32 kLocationObjectDump = 1;

// The bytes of a GC ROOT record after its tag.
constexpr u64 kRootRecordIds = 6;

// Writes the tag and then six values in a fixed order: object, name, thread serial, thread object,
// frame, local. A caller with no thread, frame or local to report passes 0 in that place, so the
// record keeps the same shape for every kind of root.
void writeRoot(SnapshotWriter* writer, i32 index, u32 nameId, u32 serial, u32 threadObject, u32 frame, u32 local) {
  writer->ensureSectionRoom(kRootRecordIds);
  writer->writeByte(255);
  writer->writeId(static_cast<u32>(index));
  writer->writeId(nameId);
  writer->writeInt(serial);
  writer->writeId(threadObject);
  writer->writeInt(frame);
  writer->writeId(local);
}

// Gives 0 when the thread is not in threadRootInfos; the root is then still written, just without
// a thread serial.
u32 threadSerialOf(jlong threadTag) {
  const i32 slot = threadRootInfos.indexOf(threadTag);
  return slot >= 0 ? threadRootInfos.values[slot].serial : 0;
}
}  // namespace

// Writes one record per instance or object array with zeros in place of the values, and notes
// where those zeros begin. The fill callbacks later look up that position by object id, so this
// pass has to run before them.
jint JNICALL writeObjectDumpCallback(jlong classTag, jlong size, jlong* tag, jint length, void* userData) {
  return heapCallback<jint>(JVMTI_VISIT_ABORT, [&]() -> jint {
    // The step comes ahead of the filters, so progress also counts the objects that get no record.
    if (currentProgressRange != nullptr) currentProgressRange->step();
    captureStep("object");
    if (*tag == 0 || classTag == 0) return JVMTI_VISIT_OBJECTS;
    const i32 index = objectIdOfFullTag(*tag);
    // A position other than 0 means that this object already has its record, so a repeated visit
    // writes no duplicate. Id 0 means that the object has none.
    if (index == 0 || ourInstanceFieldBlockPositions[index] != 0) return JVMTI_VISIT_OBJECTS;
    ClassDumpInfo* info = classInfoOf(classTag, kLocationObjectDump);
    // Primitive arrays get their records from w_p_a, which has the elements at hand. Class objects
    // get no instance record here; their static values are filled in through the staticsPosition
    // of the class they stand for.
    if (info == unknownClassInfo() || info->isClassClass || info->isPrimitiveArray) return JVMTI_VISIT_OBJECTS;
    auto* writer = static_cast<SnapshotWriter*>(userData);
    if (info->isObjectArray) {
      const u32 count = length < 0 ? 0 : static_cast<u32>(length);
      writer->ensureSectionRoom(count);
      writer->writeByte(34);
      writeObjectDumpPrefix(writer, *tag, size);
      writer->writeId(static_cast<u32>(index));
      writer->writeInt(0);
      writer->writeInt(count);
      writer->writeId(static_cast<u32>(objectIdOfFullTag(classTag)));
      // Must be taken after the header and right before the zeros, because the fill-in computes
      // addresses from it: element 3 of the array goes to this position plus 12.
      ourInstanceFieldBlockPositions[index] = writer->position();
      // Null elements keep this 0, since JVMTI reports no reference for them.
      for (u32 i = 0; i < count; i++) writer->writeId(0);
      placeholderCount += count;
    } else {
      // The block is measured in bytes here, not in elements, and the class id comes before the
      // length, the reverse of the array record above.
      const u32 bytes = static_cast<u32>(info->instanceBytes);
      writer->ensureSectionRoom(bytes);
      writer->writeByte(33);
      writeObjectDumpPrefix(writer, *tag, size);
      writer->writeId(static_cast<u32>(index));
      writer->writeInt(0);
      writer->writeId(static_cast<u32>(objectIdOfFullTag(classTag)));
      writer->writeInt(bytes);
      ourInstanceFieldBlockPositions[index] = writer->position();
      for (u32 i = 0; i < bytes; i++) writer->writeByte(0);
      // Counts fields, not bytes: an instance with 2 reference and 3 primitive fields adds 5,
      // whatever the width of its block. The array branch adds one per element.
      placeholderCount += info->instanceReferenceCount + info->instancePrimitiveCount;
    }
    return JVMTI_VISIT_OBJECTS;
  });
}

// Walks the heap for the progress display alone and writes nothing.
jint JNICALL progressOnlyCallback(jlong, jlong, jlong*, jint, void*) {
  return heapCallback<jint>(JVMTI_VISIT_ABORT, []() -> jint {
    if (currentProgressRange != nullptr) currentProgressRange->step();
    return JVMTI_VISIT_OBJECTS;
  });
}

// Writes a primitive array together with its elements, which JVMTI hands over in this callback. No
// placeholder is needed, so no block position is stored and the fill pass has nothing to do for
// these arrays.
jint JNICALL w_p_a(jlong, jlong size, jlong* tag, jint count, jvmtiPrimitiveType type, const void* elements,
                   void* userData) {
  return heapCallback<jint>(JVMTI_VISIT_ABORT, [&]() -> jint {
    auto* writer = static_cast<SnapshotWriter*>(userData);
    if (writer == nullptr) assertionFailed("assertion failed: value is NULL", kUnit, kLineWriterNull);
    if (tag == nullptr) assertionFailed("assertion failed: value is NULL", kUnit, kLineTagNull);
    // An empty array may come without an element pointer; a null pointer is fatal when there are
    // elements to copy.
    if (elements == nullptr && count > 0) assertionFailed("assertion failed: value is NULL", kUnit, kLineElementsNull);
    const i32 index = objectIdOfFullTag(*tag);
    // The JVMTI type constants are the descriptor letters themselves, such as 'I' for int, so the
    // cast gives the letter that primitiveSize expects.
    const char c = static_cast<char>(type);
    // The type is checked before the first byte goes out: an unknown one is logged and leaves no
    // half-written record behind.
    if (primitiveSize(c) > 0) {
      const u32 n = count < 0 ? 0 : static_cast<u32>(count);
      writer->ensureSectionRoom(n);
      writer->writeByte(35);
      writeObjectDumpPrefix(writer, *tag, size);
      writer->writeId(static_cast<u32>(index));
      writer->writeInt(0);
      writer->writeInt(n);
      writer->writeByte(hprofBasicType(c));
      writer->writePrimitiveArray(elements, c, static_cast<i32>(n));
    } else {
      ZString line("warning: w_p_a: bad type: ");
      line.append(static_cast<long long>(type));
      line.append(" objectIndex: ");
      line.append(static_cast<long long>(index));
      logMessage(line);
    }
    return JVMTI_VISIT_OBJECTS;
  });
}

// Writes the roots that belong to no stack frame. Thread object, frame and local are therefore 0,
// and just a thread root carries a serial, looked up by its own tag.
jvmtiIterationControl JNICALL heap_root_callback_new(jvmtiHeapRootKind kind, jlong, jlong, jlong* tag,
                                                     void* userData) {
  return heapCallback(JVMTI_ITERATION_ABORT, [&] {
    auto* writer = static_cast<SnapshotWriter*>(userData);
    if (writer == nullptr) assertionFailed("assertion failed: value is NULL", kUnit, kLineRootWriterNull);
    if (tag == nullptr || *tag == 0) return JVMTI_ITERATION_CONTINUE;
    const i32 index = objectIdOfFullTag(*tag);
    if (index == 0) return JVMTI_ITERATION_CONTINUE;
    u32 name = 0;
    u32 serial = 0;
    switch (kind) {
      case JVMTI_HEAP_ROOT_JNI_GLOBAL:
        name = rootKindNameIds[ROOT_JNI_GLOBAL];
        break;
      case JVMTI_HEAP_ROOT_SYSTEM_CLASS:
        name = rootKindNameIds[ROOT_SYSTEM_CLASS];
        break;
      case JVMTI_HEAP_ROOT_MONITOR:
        name = rootKindNameIds[ROOT_MONITOR];
        break;
      case JVMTI_HEAP_ROOT_OTHER:
        name = rootKindNameIds[ROOT_OTHER];
        break;
      case JVMTI_HEAP_ROOT_THREAD:
        name = rootKindNameIds[ROOT_THREAD];
        serial = threadSerialOf(*tag);
        break;
      // These two kinds are written by stack_reference_callback_new, which also gets the thread,
      // depth and slot. Writing them here too would list the same root twice.
      case JVMTI_HEAP_ROOT_STACK_LOCAL:
      case JVMTI_HEAP_ROOT_JNI_LOCAL:
        return JVMTI_ITERATION_CONTINUE;
      default: {
        ZString line("warning: heap_root_callback_new: JVM passed improper root kind: ");
        line.append(static_cast<long long>(kind));
        logMessage(line);
        return JVMTI_ITERATION_CONTINUE;
      }
    }
    // A kind whose name id is 0 gets no record.
    if (name != 0) writeRoot(writer, index, name, serial, 0, 0, 0);
    return JVMTI_ITERATION_CONTINUE;
  });
}

// Writes the roots held by a stack frame or by JNI locals, with the thread, the recorded call
// frame and, where known, the name of the local variable. Details that cannot be found stay 0 and
// the root is still written.
jvmtiIterationControl JNICALL stack_reference_callback_new(jvmtiHeapRootKind kind, jlong, jlong, jlong* tag,
                                                           jlong threadTag, jint depth, jmethodID method, jint slot,
                                                           void* userData) {
  return heapCallback(JVMTI_ITERATION_ABORT, [&] {
    auto* writer = static_cast<SnapshotWriter*>(userData);
    if (writer == nullptr) assertionFailed("assertion failed: value is NULL", kUnit, kLineStackWriterNull);
    if (tag == nullptr || *tag == 0) return JVMTI_ITERATION_CONTINUE;
    if (kind != JVMTI_HEAP_ROOT_STACK_LOCAL && kind != JVMTI_HEAP_ROOT_JNI_LOCAL) {
      ZString line("warning: stack_reference_callback_new: JVM passed improper root kind: ");
      line.append(static_cast<long long>(kind));
      logMessage(line);
      return JVMTI_ITERATION_CONTINUE;
    }
    const i32 index = objectIdOfFullTag(*tag);
    if (index == 0) return JVMTI_ITERATION_CONTINUE;
    u32 serial = 0;
    i32 frame = 0;
    const i32 rootSlot = threadRootInfos.indexOf(threadTag);
    if (rootSlot >= 0) {
      const ThreadRootInfo& root = threadRootInfos.values[rootSlot];
      serial = root.serial;
      if (serial != 0 && static_cast<i32>(root.frame) > 0) {
        frame = static_cast<i32>(root.frame);
        // JVMTI counts depth from the top of the stack, so each step goes from a frame to its
        // caller. With root.frame 9 and parents 9 to 5 to 2, depth 2 ends at frame 2, while depth
        // 4 runs past the outermost frame and gives 0.
        for (jint d = 0; d < depth && frame != 0; d++) {
          const FrameRecord* r = ourDb->frameTable->record(frame, false);
          // A missing record or a parent below 1 ends the walk with frame 0.
          const i32 parent = r == nullptr ? 0 : r->parent;
          frame = parent < 1 ? 0 : parent;
        }
      }
    }
    const u32 threadObject = static_cast<u32>(objectIdOfFullTag(threadTag));
    u32 local = 0;
    const i32 localsSlot = methodStackLocals.indexOf(method);
    if (localsSlot >= 0 && methodStackLocals.values[localsSlot] != nullptr) {
      const ZVector<StackLocal*>& locals = *methodStackLocals.values[localsSlot];
      // Takes the first entry with this slot. Java compilers may reuse a slot for several
      // variables of one method, so the name can belong to another variable than the one live at
      // this moment.
      for (i32 i = 0; i < locals.size; i++) {
        if (locals.get(i)->slot == slot) {
          local = static_cast<u32>(locals.get(i)->nameId);
          break;
        }
      }
    }
    const u32 name = rootKindNameIds[kind == JVMTI_HEAP_ROOT_JNI_LOCAL ? ROOT_JNI_LOCAL : ROOT_STACK_LOCAL];
    writeRoot(writer, index, name, serial, threadObject, static_cast<u32>(frame), local);
    return JVMTI_ITERATION_CONTINUE;
  });
}
