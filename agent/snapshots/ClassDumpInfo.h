#pragma once

#include <jni.h>

#include "foundation/Types.h"
#include "foundation/ZSet.h"
#include "foundation/ZString.h"
#include "foundation/ZVector.h"

// One field of a class as a memory snapshot describes it.
struct _FieldInfo {
  i32 index;      // index within its category (below); -1 until the class is described
  i32 type;       // 'B' 'C' 'D' 'F' 'I' 'J' 'S' 'Z' for a primitive, 0 for a reference
  u32 name;       // string id of the field's name
  i32 modifiers;  // JVMTI field modifiers; 0x8 = static
};

// The description of one class for the memory snapshot: its name, the
// tags of its superclass and interfaces, all its fields in JVMTI field-index
// order (those of superinterfaces and superclasses first, its own last) and
// where each field's value lies in an instance's data block or in the class
// dump's statics. Categories: instance reference, instance primitive,
// static reference, static primitive.
class ClassDumpInfo {
 public:
  u32 name;
  i64 superclassTag;
  bool isPrimitiveArray;
  bool isObjectArray;
  bool isClassClass;
  i32 elementSize;
  i64 size;
  ZVector<long long> interfaceTags;
  ZVector<_FieldInfo*> fields;
  i32 firstOwnField;
  i32 instanceReferenceCount;
  i32 instancePrimitiveCount;
  i32 staticReferenceCount;
  i32 staticPrimitiveCount;
  i64 loaderPosition;
  i64 signersPosition;
  i64 protectionDomainPosition;
  i64 staticsPosition;
  ZVector<int> constantPoolObjects;
  ZVector<int> constantPoolIndexes;
  ZVector<int> fieldOffsets;
  i32 instanceBytes;

  // Describes a class through JVMTI and JNI (strings interned: ourLock held).
  ClassDumpInfo(JNIEnv* jni, jclass klass);
  // A class without fields, of size 8, for classes the snapshot does not know.
  explicit ClassDumpInfo(const char* nameText);
  ~ClassDumpInfo();
  ClassDumpInfo(const ClassDumpInfo&) = delete;
  ClassDumpInfo& operator=(const ClassDumpInfo&) = delete;

  // Appends the fields of the class's interfaces, superclasses and its own,
  // each class once (visited holds the tags seen).
  void collectFields(JNIEnv* jni, jclass klass, ZSet<long long>* visited);

  // Own fields (firstOwnField .. end) that are static / not static.
  i32 ownStaticCount() const;
  i32 ownInstanceCount() const;

 private:
  // Everything empty, the name given as a string id.
  ClassDumpInfo(u32 nameId, bool);
};

// Bytes of a value of the type character: B Z 1, C S 2, F I 4, D J 8, else -1.
i32 primitiveSize(i32 type);
// HPROF basic type: Z 4, C 5, F 6, D 7, B 8, S 9, I 10, J 11, anything else 2.
u8 hprofBasicType(i32 type);
// Bytes a field's value takes in a dump: 4 for a reference.
inline i32 valueSize(i32 type) { return type == 0 ? 4 : primitiveSize(type); }

// JVMTI class status; 0 in the wrong phase. A null class is fatal.
i32 classStatusOf(jclass klass);
bool isInterface(jclass klass);
