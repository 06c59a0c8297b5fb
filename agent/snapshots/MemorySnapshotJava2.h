#pragma once

#include <jvmti.h>

#include "foundation/Progress.h"
#include "foundation/Types.h"
#include "foundation/ZString.h"

// The progress of one long heap pass: the count of processed items maps onto
// the percent span [from, to] of the snapshot's progress.
class ProgressRange {
 public:
  Progress* progress;
  i32 from;
  i32 to;
  i64 count;      // items processed so far
  i64 total;      // items expected
  i32 stepItems;  // items per reported percent, at least 1
  i64 next;       // count at which the next report is due

  // From 0 to 100 over 100 items, one item a percent; nothing is reported.
  explicit ProgressRange(Progress* progress);

  // Restarts the range and advances the progress to from. A range with
  // fewer items than percent steps reports after every item.
  void init(i32 from, i32 to, i64 total);
  // One more item processed: advances the progress when the next percent
  // is due.
  void step();
};

// The range of the memory snapshot being written (null outside one).
extern ProgressRange* currentProgressRange;

// The callbacks of the heap dump passes ("O+OA", "PA", the GC roots) and of
// the placeholder fill-in ("map 1", "map 2"). The JVM runs them on its VM
// thread inside the JVMTI heap functions; each body runs in heapCallback.

class ClassDumpInfo;
class FileMemoryMapper;
struct _FieldInfo;

// IterateThroughHeap: an INSTANCE or OBJECT ARRAY DUMP with zero
// placeholders (user data: the SnapshotWriter).
jint JNICALL writeObjectDumpCallback(jlong classTag, jlong size, jlong* tag, jint length, void* userData);
jint JNICALL progressOnlyCallback(jlong classTag, jlong size, jlong* tag, jint length, void* userData);
// A PRIMITIVE ARRAY DUMP with the elements.
jint JNICALL w_p_a(jlong classTag, jlong size, jlong* tag, jint count, jvmtiPrimitiveType type, const void* elements,
                   void* userData);
// IterateOverReachableObjects: the GC ROOT records.
jvmtiIterationControl JNICALL heap_root_callback_new(jvmtiHeapRootKind kind, jlong classTag, jlong size, jlong* tag,
                                                     void* userData);
jvmtiIterationControl JNICALL stack_reference_callback_new(jvmtiHeapRootKind kind, jlong classTag, jlong size,
                                                           jlong* tag, jlong threadTag, jint depth, jmethodID method,
                                                           jint slot, void* userData);

// The fill-in (user data: the FileMemoryMapper over the placeholders).
jint JNICALL fillPrimitiveField(jvmtiHeapReferenceKind kind, const jvmtiHeapReferenceInfo* info, jlong classTag,
                                jlong* tag, jvalue value, jvmtiPrimitiveType type, void* userData);
jint JNICALL fillReferenceField(jvmtiHeapReferenceKind kind, const jvmtiHeapReferenceInfo* info, jlong classTag,
                                jlong referrerClassTag, jlong size, jlong* tag, jlong* referrerTag, jint length,
                                void* userData);
// Writes one field value at its place behind block; 0 writes nothing.
void putFieldValue(FileMemoryMapper* mapper, ClassDumpInfo* desc, i64 block, i32 fieldIndex, i64 value,
                   bool primitive, bool isStatic);
// A JVMTI primitive value as the field's type stores it.
i64 primitiveValue(char type, i64 raw);
ZString classNameOf(ClassDumpInfo* desc);
ZString fieldNameOf(_FieldInfo* field);
