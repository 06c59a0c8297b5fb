/*
 * Builds the snapshot description of one class from JVMTI and JNI answers. The describing
 * constructor works in stages that build on each other: the signature gives the array kind and the
 * name, collectFields fills the field list by a recursion over interfaces and superclasses, and
 * two passes over the finished list number the fields and place their values. Classes must carry
 * distinct tags beforehand, since tags stand for the superclass and interfaces and also tell
 * collectFields which classes it has visited.
 */
#include "snapshots/ClassDumpInfo.h"

#include <jvmti.h>

#include <cstring>

#include "database/StringPool.h"
#include "foundation/Fatal.h"
#include "foundation/JavaGlobals.h"
#include "foundation/SignatureUtil.h"

namespace {
// The unit and line constants name the failing check in error reports; they are not positions in
// this file.
constexpr const char* kUnit = "MemorySnapshotJava.h";
constexpr i32 kLineSignature = 257;
constexpr i32 kLineSignatureNull = 258;
constexpr i32 kLineSuperclassTag = 311;
constexpr i32 kLineInterfaces = 329;
constexpr i32 kLineInterfaceTag = 332;
constexpr i32 kLineObjectSize = 344;
constexpr i32 kLineCollectNullJni = 361;
constexpr i32 kLineCollectNullClass = 362;
constexpr i32 kLineCollectNullSet = 363;
constexpr i32 kLineCollectIsArray = 365;
constexpr i32 kLineCollectTag = 371;
constexpr i32 kLineFieldName = 402;
constexpr i32 kLineFieldModifiers = 403;
constexpr i32 kLineClassStatusNull = 480;
constexpr i32 kLineClassStatus = 484;
constexpr i32 kLineIsInterface = 492;
// A single bit, tested with a mask because an initialized class has other bits set too.
constexpr i32 kClassStatusPrepared = 2;

jlong tagOfClass(jclass klass, i32 line) {
  jlong tag = 0;
  checkJvmtiError(mainEnv->GetTag(klass, &tag), kUnit, line);
  return tag;
}

}  // namespace

i32 primitiveSize(i32 type) {
  switch (type) {
    case 'B':
    case 'Z':
      return 1;
    case 'C':
    case 'S':
      return 2;
    case 'F':
    case 'I':
      return 4;
    case 'D':
    case 'J':
      return 8;
    default:
      return -1;
  }
}

u8 hprofBasicType(i32 type) {
  switch (type) {
    case 'Z':
      return 4;
    case 'C':
      return 5;
    case 'F':
      return 6;
    case 'D':
      return 7;
    case 'B':
      return 8;
    case 'S':
      return 9;
    case 'I':
      return 10;
    case 'J':
      return 11;
    default:
      return 2;
  }
}

i32 classStatusOf(jclass klass) {
  if (klass == nullptr) {
    assertionFailed("assertion failed: value is NULL", kUnit, kLineClassStatusNull);
  }
  jint status = 0;
  const jvmtiError e = mainEnv->GetClassStatus(klass, &status);
  // Status 0 lacks the prepared bit, so in the wrong phase a class is treated as one without
  // fields or interfaces.
  if (e == JVMTI_ERROR_WRONG_PHASE) {
    return 0;
  }
  checkJvmtiError(e, kUnit, kLineClassStatus);
  return status;
}

bool isInterface(jclass klass) {
  jboolean yes = JNI_FALSE;
  checkJvmtiError(mainEnv->IsInterface(klass, &yes), kUnit, kLineIsInterface);
  return yes == JNI_TRUE;
}

ClassDumpInfo::ClassDumpInfo(const char* nameText) : ClassDumpInfo(static_cast<u32>(intern(nameText, false)), true) {
  size = 8;
}

ClassDumpInfo::ClassDumpInfo(u32 nameId, bool)
    : name(nameId),
      superclassTag(0),
      isPrimitiveArray(false),
      isObjectArray(false),
      isClassClass(false),
      elementSize(0),
      size(0),
      firstOwnField(0),
      instanceReferenceCount(0),
      instancePrimitiveCount(0),
      staticReferenceCount(0),
      staticPrimitiveCount(0),
      loaderPosition(0),
      signersPosition(0),
      protectionDomainPosition(0),
      staticsPosition(0),
      instanceBytes(0) {}

// Delegating first makes the object whole, so that a failure below still
// runs the destructor and frees the fields collected so far.
ClassDumpInfo::ClassDumpInfo(JNIEnv* jni, jclass klass) : ClassDumpInfo(0u, true) {
  char* signature = nullptr;
  checkJvmtiError(mainEnv->GetClassSignature(klass, &signature, nullptr), kUnit, kLineSignature);
  if (signature == nullptr) {
    assertionFailed("assertion failed: value is NULL", kUnit, kLineSignatureNull);
  }
  if (signature[0] != '[') {
    isClassClass = std::strcmp(signature, "Ljava/lang/Class;") == 0;
  } else if (signature[1] == 'L' || signature[1] == '[') {
    isObjectArray = true;
  } else {
    // "[I" gives size 4 and a primitive array, while "[[I" took the branch above because its
    // elements are arrays. An unknown element letter falls back to an object array.
    elementSize = primitiveSize(signature[1]) > 0 ? primitiveSize(signature[1]) : 0;
    isPrimitiveArray = elementSize != 0;
    isObjectArray = elementSize == 0;
  }
  ZString javaName;
  // The signature is JVMTI memory and has to be released on the throwing path too.
  try {
    descriptorToJavaType(javaName, signature);
  } catch (...) {
    jvmtiDeallocate(signature);
    throw;
  }
  jvmtiDeallocate(signature);
  name = static_cast<u32>(intern(javaName.text, false));

  // Null for java.lang.Object, interfaces and primitive types; the tag then stays 0.
  jclass superclass = jni->GetSuperclass(klass);
  if (superclass != nullptr) {
    superclassTag = tagOfClass(superclass, kLineSuperclassTag);
    jni->DeleteLocalRef(superclass);
  }
  {
    ZSet<long long> visited(16);
    collectFields(jni, klass, &visited);
  }
  // GetImplementedInterfaces answers with an error for a class that is not prepared, and the check
  // below would take that as a failure.
  if ((classStatusOf(klass) & kClassStatusPrepared) != 0) {
    jint count = 0;
    jclass* interfaces = nullptr;
    checkJvmtiError(mainEnv->GetImplementedInterfaces(klass, &count, &interfaces), kUnit, kLineInterfaces);
    for (jint i = 0; i < count; i++) {
      const jlong tag = tagOfClass(interfaces[i], kLineInterfaceTag);
      if (tag != 0) {
        interfaceTags.add(tag);
      }
      jni->DeleteLocalRef(interfaces[i]);
    }
    jvmtiDeallocate(interfaces);
  }
  jlong objectSize = 0;
  // This is the size of the class object itself, not of its instances.
  checkJvmtiError(mainEnv->GetObjectSize(klass, &objectSize), kUnit, kLineObjectSize);
  size = objectSize;

  // Numbers the fields within their category: an instance int, an instance reference and another
  // instance int get 0, 0 and 1.
  for (i32 i = 0; i < fields.size; i++) {
    _FieldInfo* f = fields.get(i);
    const bool isStatic = (f->modifiers & 0x8) != 0;
    i32& count = isStatic ? (f->type == 0 ? staticReferenceCount : staticPrimitiveCount)
                          : (f->type == 0 ? instanceReferenceCount : instancePrimitiveCount);
    f->index = count++;
  }
  fieldOffsets.ensureIndex(fields.size - 1);
  i32 instanceOffset = 0;
  i32 staticOffset = 0;
  // Runs backwards so that own fields come before inherited ones in the data block. With an
  // inherited long, an own int and an own reference, the reference lies at 0, the int at 4 and the
  // long at 8, and instanceBytes is 16.
  for (i32 i = fields.size - 1; i >= 0; i--) {
    const _FieldInfo* f = fields.get(i);
    const i32 v = valueSize(f->type);
    if ((f->modifiers & 0x8) == 0) {
      fieldOffsets.set(i, instanceOffset);
      instanceOffset += v;
    } else if (i >= firstOwnField) {
      // In the class dump a static value follows a 4-byte name id and a type byte. With an own int
      // and then an own reference, the reference lies at 5 and takes the offset to 9, so the int
      // lies at 14.
      fieldOffsets.set(i, staticOffset + 5);
      staticOffset += 5 + v;
    } else {
      // An inherited static belongs to the dump of the class that declares it.
      fieldOffsets.set(i, -1);
    }
  }
  instanceBytes = instanceOffset;
}

ClassDumpInfo::~ClassDumpInfo() { fields.deleteAll(); }

i32 ClassDumpInfo::ownStaticCount() const {
  i32 n = 0;
  for (i32 i = firstOwnField; i < fields.size; i++) {
    if ((fields.get(i)->modifiers & 0x8) != 0) n++;
  }
  return n;
}

i32 ClassDumpInfo::ownInstanceCount() const { return fields.size - firstOwnField - ownStaticCount(); }

void ClassDumpInfo::collectFields(JNIEnv* jni, jclass klass, ZSet<long long>* visited) {
  if (jni == nullptr) assertionFailed("assertion failed: value is NULL", kUnit, kLineCollectNullJni);
  if (klass == nullptr) assertionFailed("assertion failed: value is NULL", kUnit, kLineCollectNullClass);
  if (visited == nullptr) assertionFailed("assertion failed: value is NULL", kUnit, kLineCollectNullSet);
  jboolean isArray = JNI_FALSE;
  checkJvmtiError(mainEnv->IsArrayClass(klass, &isArray), kUnit, kLineCollectIsArray);
  if (isArray == JNI_TRUE || (classStatusOf(klass) & kClassStatusPrepared) == 0) {
    return;
  }
  const jlong tag = tagOfClass(klass, kLineCollectTag);
  // An interface reached by two paths adds its fields once, at the first visit.
  if (visited->contains(tag)) {
    return;
  }
  jint interfaceCount = 0;
  jclass* interfaces = nullptr;
  if (mainEnv->GetImplementedInterfaces(klass, &interfaceCount, &interfaces) != JVMTI_ERROR_NONE) {
    return;
  }
  for (jint i = 0; i < interfaceCount; i++) {
    collectFields(jni, interfaces[i], visited);
    jni->DeleteLocalRef(interfaces[i]);
  }
  jvmtiDeallocate(interfaces);
  if (!isInterface(klass)) {
    jclass superclass = jni->GetSuperclass(klass);
    if (superclass != nullptr) {
      collectFields(jni, superclass, visited);
      jni->DeleteLocalRef(superclass);
    }
  }
  visited->add(tag);
  jint fieldCount = 0;
  jfieldID* declared = nullptr;
  if (mainEnv->GetClassFields(klass, &fieldCount, &declared) != JVMTI_ERROR_NONE) {
    return;
  }
  // Overwritten at each level of the recursion; the class asked for comes last, so the start of
  // its own fields is what remains.
  firstOwnField = fields.size;
  for (jint i = 0; i < fieldCount; i++) {
    char* fieldName = nullptr;
    char* fieldSignature = nullptr;
    checkJvmtiError(mainEnv->GetFieldName(klass, declared[i], &fieldName, &fieldSignature, nullptr), kUnit,
                    kLineFieldName);
    jint modifiers = 0;
    checkJvmtiError(mainEnv->GetFieldModifiers(klass, declared[i], &modifiers), kUnit, kLineFieldModifiers);
    // Both 'L' and '[' have no primitive size and become 0, a reference.
    const i32 type = primitiveSize(fieldSignature[0]) > 0 ? fieldSignature[0] : 0;
    fields.add(new _FieldInfo{-1, type, static_cast<u32>(intern(fieldName, false)), modifiers});
    jvmtiDeallocate(fieldName);
    jvmtiDeallocate(fieldSignature);
  }
  jvmtiDeallocate(declared);
}
