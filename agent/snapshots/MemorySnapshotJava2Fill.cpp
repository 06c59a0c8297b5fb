// The placeholder fill-in: the values that the dump passes could not see
// are written at their places in the mapped snapshot file.
#include <cstring>

#include "database/DB.h"
#include "database/StringPool.h"
#include "foundation/AgentLog.h"
#include "foundation/Fatal.h"
#include "foundation/JavaGlobals.h"
#include "foundation/StringSet.h"
#include "snapshots/FileMemoryMapper.h"
#include "snapshots/MemorySnapshotJava.h"
#include "snapshots/MemorySnapshotJava2.h"
#include "snapshots/ObjectEnumerator.h"

namespace {
constexpr const char* kUnit = "MemorySnapshotJava2.h";
constexpr i32 kLineMapperNull = 285;
constexpr i32 kLineDescNull = 286;
constexpr i32 kLineBadOffset = 346;
constexpr i32 kLineStaticsPosition = 437;
constexpr i32 kLineLoaderPosition = 458;
constexpr i32 kLineSignersPosition = 464;
constexpr i32 kLineDomainPosition = 470;
constexpr i32 kLineMirrorStaticsPosition = 545;
constexpr i32 kLocationPrimitive = 2;
constexpr i32 kLocationPrimitiveMirror = 3;
constexpr i32 kLocationReference = 4;
constexpr i32 kLocationReferenceMirror = 5;

// This set and the two below are allocated once and not deleted, so they stay usable while static
// destructors run at exit. Each kind of warning has a set of its own.
StringSet& invalidIndexMessages() {
  static StringSet* set = new StringSet();
  return *set;
}
StringSet& staticMismatchMessages() {
  static StringSet* set = new StringSet();
  return *set;
}
StringSet& primitiveMismatchMessages() {
  static StringSet* set = new StringSet();
  return *set;
}

// Ends the heap walk as soon as the mapper is broken, as further writes would be lost work.
jint visitResult(FileMemoryMapper* mapper) { return mapper->broken() ? JVMTI_VISIT_ABORT : JVMTI_VISIT_OBJECTS; }

// The position is the field or element number that JVMTI reported, not a place in the file; what
// is the label printed before it.
void warnNoBlock(i32 index, const char* what, i32 position, ClassDumpInfo* desc) {
  ZString line("warning: no field block position: objectIndex=");
  line.append(static_cast<long long>(index));
  line.append(' ');
  line.append(what);
  line.append('=');
  line.append(static_cast<long long>(position));
  line.append(" class=");
  line.append(classNameOf(desc));
  logMessage(line);
}

void stepProgress() {
  if (currentProgressRange != nullptr) currentProgressRange->step();
}

// The class position must have been written (fatal otherwise).
i64 checkedPosition(i64 position, i32 line) {
  if (position < 1) assertionFailed("assertion failed", kUnit, line);
  return position;
}
}  // namespace

ZString classNameOf(ClassDumpInfo* desc) {
  ZString text;
  return stringById(ourDb, text, static_cast<i32>(desc->name), "<null>");
}

ZString fieldNameOf(_FieldInfo* field) {
  ZString text;
  return stringById(ourDb, text, static_cast<i32>(field->name), "<null>");
}

// Cuts the raw union value down to the bits that belong to the type. The callbacks pass value.j,
// which covers all eight bytes, so for a narrow type the upper ones must not count: raw 0x1FF as
// 'B' becomes -1 and is written as the byte FF.
i64 primitiveValue(char type, i64 raw) {
  switch (type) {
    case 'B':
      return static_cast<i8>(raw);
    case 'C':
      return static_cast<u16>(raw);
    case 'S':
      return static_cast<i16>(raw);
    case 'I':
      return static_cast<i32>(raw);
    case 'J':
      return raw;
    case 'F': {
      // jvalue holds a float in its first four bytes.
      jvalue v;
      v.j = raw;
      u32 bits;
      // Copies the bit pattern instead of converting the number: 1.0f becomes 0x3F800000, not 1.
      std::memcpy(&bits, &v.f, 4);
      return static_cast<i64>(bits);
    }
    case 'D': {
      jvalue v;
      v.j = raw;
      i64 bits;
      std::memcpy(&bits, &v.d, 8);
      return bits;
    }
    case 'Z':
      // Looks at the low byte alone and takes exactly 1 as true: 0x101 gives 1, 0x02 gives 0.
      return (raw & 0xFF) == 1 ? 1 : 0;
    // An unknown type yields 0, which putFieldValue skips, so the placeholder stays as it is.
    default:
      return 0;
  }
}

// The one place where field values go into the file, for instances and statics alike. It checks
// that the reported field number fits the description of the class before it writes at block plus
// field offset; block is the start of the object's field bytes or of the class's statics.
void putFieldValue(FileMemoryMapper* mapper, ClassDumpInfo* desc, i64 block, i32 fieldIndex, i64 value,
                   bool primitive, bool isStatic) {
  if (mapper == nullptr) assertionFailed("assertion failed: value is NULL", kUnit, kLineMapperNull);
  if (desc == nullptr) assertionFailed("assertion failed: value is NULL", kUnit, kLineDescNull);
  // The dump pass has already put zeros into instance blocks, so a zero needs no write. Negative
  // zero still gets through, because its bit pattern is not 0.
  if (value == 0) return;
  const i32 count = desc->fields.size;
  // JVMTI numbers fields across the class, its superclasses and its interfaces, so desc->fields
  // has to follow the same numbering. A number outside the list is logged and not written.
  if (fieldIndex < 0 || fieldIndex >= count) {
    ZString line("warning: invalid field index: ");
    line.append(static_cast<long long>(fieldIndex));
    line.append(' ');
    line.append(classNameOf(desc));
    line.append(" fieldCount=");
    line.append(static_cast<long long>(count));
    line.append(" pe=");
    line.append(static_cast<long long>(primitive ? 1 : 0));
    line.append(" se=");
    line.append(static_cast<long long>(isStatic ? 1 : 0));
    logOnceLimited(invalidIndexMessages(), line);
    return;
  }
  _FieldInfo* field = desc->fields.get(fieldIndex);
  // 0x8 is the static bit of the JVM access flags.
  const bool fieldStatic = (field->modifiers & 0x8) != 0;
  const bool fieldPrimitive = field->type != 0;
  // A mismatch shows that the reported number and the field list disagree. Writing anyway could
  // put a value of the wrong width over neighbouring fields, so the value is dropped and the
  // placeholder remains. If both properties differ, the static mismatch is the one reported.
  if (fieldStatic != isStatic || fieldPrimitive != primitive) {
    ZString line(fieldStatic != isStatic ? "warning: field static/non-static mismatch: "
                                         : "warning: field primitive/reference mismatch: ");
    line.append(static_cast<long long>(fieldIndex));
    line.append(' ');
    line.append(classNameOf(desc));
    line.append(" fn=");
    line.append(fieldNameOf(field));
    line.append(" pe=");
    line.append(static_cast<long long>(primitive ? 1 : 0));
    line.append(" se=");
    line.append(static_cast<long long>(isStatic ? 1 : 0));
    logOnceLimited(fieldStatic != isStatic ? staticMismatchMessages() : primitiveMismatchMessages(), line);
    return;
  }
  const i32 offset = desc->fieldOffsets.get(fieldIndex);
  if (offset >= 0) {
    // The width comes from the field's own description, not from the callback. A reference takes
    // four bytes: with block 1000 and offset 8 it fills bytes 1008 to 1011.
    mapper->writeBigEndian(block + offset, static_cast<u64>(value), primitive ? primitiveSize(field->type) : 4);
    return;
  }
  // A static field without an offset is passed over silently; for an instance field the same state
  // is fatal.
  if (isStatic) return;
  ZString message("invalid field offset: offset=");
  message.append(static_cast<long long>(offset));
  message.append(" fieldIndex=");
  message.append(static_cast<long long>(fieldIndex));
  message.append(' ');
  message.append(classNameOf(desc));
  message.append(" pe=");
  message.append(static_cast<long long>(primitive ? 1 : 0));
  message.append(" se=0");
  fatalError(message, kUnit, kLineBadOffset);
}

// Fills in one primitive value. For a class object the value is a static of the class it stands
// for and goes to that class's statics; for other objects it goes to the block that
// writeObjectDumpCallback noted.
jint JNICALL fillPrimitiveField(jvmtiHeapReferenceKind kind, const jvmtiHeapReferenceInfo* info, jlong classTag,
                                jlong* tag, jvalue value, jvmtiPrimitiveType type, void* userData) {
  return heapCallback<jint>(JVMTI_VISIT_ABORT, [&]() -> jint {
    auto* mapper = static_cast<FileMemoryMapper*>(userData);
    captureStep("fill");
    if (classTag == 0 || tag == nullptr || *tag == 0) return JVMTI_VISIT_OBJECTS;
    ClassDumpInfo* desc = classInfoOf(classTag, kLocationPrimitive);
    if (desc == unknownClassInfo()) return JVMTI_VISIT_OBJECTS;
    const char c = static_cast<char>(type);
    if (desc->isClassClass) {
      // The instance fields of class objects themselves are not filled in, as these objects got no
      // instance record.
      if (kind != JVMTI_HEAP_REFERENCE_STATIC_FIELD) return JVMTI_VISIT_OBJECTS;
      // Here the object's own tag serves as a class tag: it leads to the class that this object
      // represents, while classTag leads to java.lang.Class.
      ClassDumpInfo* target = classInfoOf(*tag, kLocationPrimitiveMirror);
      if (target == unknownClassInfo()) return JVMTI_VISIT_OBJECTS;
      const i64 block = checkedPosition(target->staticsPosition, kLineMirrorStaticsPosition);
      putFieldValue(mapper, target, block, info->field.index, primitiveValue(c, value.j), true, true);
      return visitResult(mapper);
    }
    if (kind != JVMTI_HEAP_REFERENCE_FIELD || desc->isObjectArray || desc->isPrimitiveArray) {
      return JVMTI_VISIT_OBJECTS;
    }
    const i32 index = objectIdOfFullTag(*tag);
    if (index == 0) return JVMTI_VISIT_OBJECTS;
    const i64 block = ourInstanceFieldBlockPositions[index];
    // No block means that the dump pass wrote no record for this object, so there is no place to
    // fill.
    if (block == 0) {
      warnNoBlock(index, "primitive field index", info->field.index, desc);
      return JVMTI_VISIT_OBJECTS;
    }
    stepProgress();
    putFieldValue(mapper, desc, block, info->field.index, primitiveValue(c, value.j), true, false);
    return visitResult(mapper);
  });
}

// Fills in one reference as the four-byte id of its target. The class of the referrer decides
// where it goes: an array element, an entry in a class record, or an instance field.
jint JNICALL fillReferenceField(jvmtiHeapReferenceKind kind, const jvmtiHeapReferenceInfo* info, jlong,
                                jlong referrerClassTag, jlong, jlong* tag, jlong* referrerTag, jint, void* userData) {
  return heapCallback<jint>(JVMTI_VISIT_ABORT, [&]() -> jint {
    auto* mapper = static_cast<FileMemoryMapper*>(userData);
    // JVMTI passes a null referrerTag for references from heap roots; those have no place in an
    // object record and are left out.
    if (tag == nullptr || *tag == 0 || referrerClassTag == 0 || referrerTag == nullptr || *referrerTag == 0) {
      return JVMTI_VISIT_OBJECTS;
    }
    const i32 referrer = objectIdOfFullTag(*referrerTag);
    if (referrer == 0) return JVMTI_VISIT_OBJECTS;
    ClassDumpInfo* desc = classInfoOf(referrerClassTag, kLocationReference);
    if (desc == unknownClassInfo()) return JVMTI_VISIT_OBJECTS;
    const i64 target = objectIdOfFullTag(*tag);
    if (desc->isObjectArray) {
      if (kind != JVMTI_HEAP_REFERENCE_ARRAY_ELEMENT) return JVMTI_VISIT_OBJECTS;
      const i64 block = ourInstanceFieldBlockPositions[referrer];
      if (block == 0) {
        warnNoBlock(referrer, "array element index", info->array.index, desc);
        return JVMTI_VISIT_OBJECTS;
      }
      stepProgress();
      const i32 element = info->array.index;
      // The length kept for this array bounds the write, so an element number outside it cannot
      // reach the record that follows.
      if (element < 0 || element >= ourArrayLengths[referrer]) return JVMTI_VISIT_OBJECTS;
      // Widened before multiplying, since 4 times an element number from 536870912 up would
      // overflow 32 bits.
      mapper->writeBigEndian(block + 4 * static_cast<i64>(element), static_cast<u64>(target), 4);
      return visitResult(mapper);
    }
    if (desc->isPrimitiveArray) return JVMTI_VISIT_OBJECTS;
    if (desc->isClassClass) {
      ClassDumpInfo* targetClass = classInfoOf(*referrerTag, kLocationReferenceMirror);
      if (targetClass == unknownClassInfo()) return JVMTI_VISIT_OBJECTS;
      switch (kind) {
        case JVMTI_HEAP_REFERENCE_STATIC_FIELD:
          putFieldValue(mapper, targetClass, checkedPosition(targetClass->staticsPosition, kLineStaticsPosition),
                        info->field.index, target, false, true);
          break;
        case JVMTI_HEAP_REFERENCE_CONSTANT_POOL:
          // Constant pool references are gathered rather than written to the file here. The two
          // lists run in parallel, entry n of one belonging to entry n of the other, so both must
          // be extended together.
          targetClass->constantPoolIndexes.add(info->constant_pool.index);
          targetClass->constantPoolObjects.add(static_cast<i32>(target));
          return JVMTI_VISIT_OBJECTS;
        case JVMTI_HEAP_REFERENCE_CLASS_LOADER:
          // The class record must already be in the file, as its stored position is the target; an
          // unset position is fatal. The same holds for the statics, signers and protection
          // domain.
          mapper->writeBigEndian(checkedPosition(targetClass->loaderPosition, kLineLoaderPosition),
                                 static_cast<u64>(target), 4);
          break;
        case JVMTI_HEAP_REFERENCE_SIGNERS:
          mapper->writeBigEndian(checkedPosition(targetClass->signersPosition, kLineSignersPosition),
                                 static_cast<u64>(target), 4);
          break;
        case JVMTI_HEAP_REFERENCE_PROTECTION_DOMAIN:
          mapper->writeBigEndian(checkedPosition(targetClass->protectionDomainPosition, kLineDomainPosition),
                                 static_cast<u64>(target), 4);
          break;
        default:
          return JVMTI_VISIT_OBJECTS;
      }
      return visitResult(mapper);
    }
    // Other kinds have no placeholder in an instance record; the reference to the object's class,
    // for one, is already in the record header.
    if (kind != JVMTI_HEAP_REFERENCE_FIELD) return JVMTI_VISIT_OBJECTS;
    const i64 block = ourInstanceFieldBlockPositions[referrer];
    if (block == 0) {
      warnNoBlock(referrer, "reference field index", info->field.index, desc);
      return JVMTI_VISIT_OBJECTS;
    }
    stepProgress();
    putFieldValue(mapper, desc, block, info->field.index, target, false, false);
    return visitResult(mapper);
  });
}
