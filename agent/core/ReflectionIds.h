#pragma once

#include <jni.h>

#include "foundation/Types.h"

// The field and method ids of the reflection natives of Callback. JNI trusts
// an id blindly: a static id used for an instance, an int field read as an
// object, a method called with the wrong arguments or an id made up by the
// caller end in a crash of the JVM. So every id these natives hand out is
// kept with what it takes to check a use of it (static or not, declaring
// class, type, parameters), and a use is refused with a Java exception
// unless it is sound, before any JNI access is made. Classes are held weakly:
// an id of a class that was unloaded is refused too.
//
// No lock is held across a JNI call; the records are never freed (a handful
// per member ever looked up).

namespace reflection {

// The JNI lookup of a field or method of c, recorded; 0 with the lookup's
// exception pending when there is no such member (NoSuchFieldError,
// NoSuchMethodError, also for a primitive class, where JNI itself would
// crash).
jlong lookUpField(JNIEnv* env, jclass c, const char* name, const char* signature, bool isStatic);
jlong lookUpMethod(JNIEnv* env, jclass c, const char* name, const char* signature, bool isStatic);

enum class FieldUse { ReadInt, ReadLong, ReadObject, StoreObject };

// True when the use of the field id on o (null: the static field through c)
// is sound: an id that lookUpField handed out, of a field of o's class (or,
// for a static one, of c or a superclass of c), whose type fits the use; a
// stored value must be null or an instance of the field's type. Otherwise
// false with an IllegalArgumentException pending. c may be null only when o
// is not.
bool checkFieldUse(JNIEnv* env, jclass c, jobject o, jlong field, FieldUse use, jobject value);

// True when calling the method id on o (null: the static method through c)
// with argumentCount reference arguments (0 or 1; argument is the one) is
// sound: an id that lookUpMethod handed out, of a method of o's class (or of
// c, static), that returns an object and takes exactly such arguments.
// Otherwise false with an IllegalArgumentException pending.
bool checkMethodCall(JNIEnv* env, jclass c, jobject o, jlong method, i32 argumentCount, jobject argument);

}  // namespace reflection
