/*
 * Puts hooks into the JNI function table so that objects created by native code are reported like
 * others. redirectJniFunctions fetches two copies of the JVM's table, keeps one unchanged and
 * overwrites the creating functions in the other before installing it. Each hook calls the same
 * operation through the unchanged copy and passes the result to reported, which hands it to
 * recordAllocation and returns it to the native caller. Both table pointers are shared by all
 * threads and are set before the hooks can run.
 */
#include "instrumentation/JniRedirection.h"

#include <jni.h>
#include <jvmti.h>

#include <cstdarg>

#include "foundation/Fatal.h"
#include "foundation/JavaGlobals.h"
#include "instrumentation/AllocationRecording.h"

namespace {

const char* const kUnit = "JniRedirection.cpp";
// The line constants are handed to the error reports together with kUnit, to tell which step
// failed.
constexpr i32 kLineGetTable = 41;
constexpr i32 kLineSetTable = 68;
constexpr i32 kLineHook = 80;

// The JVM's table, untouched: the hooks call through it.
jniNativeInterface* jvmJniFunctions = nullptr;
// The table given to the JVM.
jniNativeInterface* redirectedJniFunctions = nullptr;

// Reports a new object; nothing of the recorder's failure reaches the
// native code that called JNI (the failure is logged).
template <class T>
T reported(JNIEnv* env, T result) {
    // A null result means that the JVM created nothing, usually with a Java exception pending, so
    // there is nothing to record and the null goes back as it is.
    if (result != nullptr) {
        try {
            recordAllocation(env, result, nullptr, 0, 0, 0, 0);
        } catch (...) {
            reportCaughtException(kUnit, kLineHook);
        }
    }
    return result;
}

// A class is an object too, so the jclass that DefineClass returns is reported in the same way.
jclass JNICALL defineClass(JNIEnv* env, const char* name, jobject loader, const jbyte* buf, jsize len) {
    return reported(env, jvmJniFunctions->DefineClass(env, name, loader, buf, len));
}
jobject JNICALL allocObject(JNIEnv* env, jclass clazz) {
    return reported(env, jvmJniFunctions->AllocObject(env, clazz));
}
jobject JNICALL newObjectV(JNIEnv* env, jclass clazz, jmethodID method, va_list args) {
    return reported(env, jvmJniFunctions->NewObjectV(env, clazz, method, args));
}
// C++ cannot pass a "..." list on to another variadic function, so the arguments go as a va_list
// to NewObjectV. That call uses the JVM's own table and not the newObjectV hook, so this hook
// makes the one report.
jobject JNICALL newObject(JNIEnv* env, jclass clazz, jmethodID method, ...) {
    va_list args;
    va_start(args, method);
    jobject result = jvmJniFunctions->NewObjectV(env, clazz, method, args);
    va_end(args);
    return reported(env, result);
}
jobject JNICALL newObjectA(JNIEnv* env, jclass clazz, jmethodID method, const jvalue* args) {
    return reported(env, jvmJniFunctions->NewObjectA(env, clazz, method, args));
}
jstring JNICALL newString(JNIEnv* env, const jchar* unicode, jsize len) {
    return reported(env, jvmJniFunctions->NewString(env, unicode, len));
}
jstring JNICALL newStringUTF(JNIEnv* env, const char* utf) {
    return reported(env, jvmJniFunctions->NewStringUTF(env, utf));
}
jobjectArray JNICALL newObjectArray(JNIEnv* env, jsize len, jclass clazz, jobject init) {
    return reported(env, jvmJniFunctions->NewObjectArray(env, len, clazz, init));
}
jbooleanArray JNICALL newBooleanArray(JNIEnv* env, jsize len) {
    return reported(env, jvmJniFunctions->NewBooleanArray(env, len));
}
jbyteArray JNICALL newByteArray(JNIEnv* env, jsize len) { return reported(env, jvmJniFunctions->NewByteArray(env, len)); }
jcharArray JNICALL newCharArray(JNIEnv* env, jsize len) { return reported(env, jvmJniFunctions->NewCharArray(env, len)); }
jshortArray JNICALL newShortArray(JNIEnv* env, jsize len) {
    return reported(env, jvmJniFunctions->NewShortArray(env, len));
}
jintArray JNICALL newIntArray(JNIEnv* env, jsize len) { return reported(env, jvmJniFunctions->NewIntArray(env, len)); }
jlongArray JNICALL newLongArray(JNIEnv* env, jsize len) { return reported(env, jvmJniFunctions->NewLongArray(env, len)); }
jfloatArray JNICALL newFloatArray(JNIEnv* env, jsize len) {
    return reported(env, jvmJniFunctions->NewFloatArray(env, len));
}
jdoubleArray JNICALL newDoubleArray(JNIEnv* env, jsize len) {
    return reported(env, jvmJniFunctions->NewDoubleArray(env, len));
}

}  // namespace

void redirectJniFunctions() {
    // GetJNIFunctionTable allocates a new copy for each call, which is why it is called twice.
    // With one shared copy the hooks would find themselves in jvmJniFunctions and call themselves
    // without end.
    checkJvmtiError(mainEnv->GetJNIFunctionTable(&jvmJniFunctions), kUnit, kLineGetTable);
    checkJvmtiError(mainEnv->GetJNIFunctionTable(&redirectedJniFunctions), kUnit, kLineGetTable);
    jniNativeInterface* t = redirectedJniFunctions;
    t->DefineClass = &defineClass;
    t->AllocObject = &allocObject;
    t->NewObject = &newObject;
    t->NewObjectV = &newObjectV;
    t->NewObjectA = &newObjectA;
    t->NewString = &newString;
    t->NewStringUTF = &newStringUTF;
    t->NewObjectArray = &newObjectArray;
    t->NewBooleanArray = &newBooleanArray;
    t->NewByteArray = &newByteArray;
    t->NewCharArray = &newCharArray;
    t->NewShortArray = &newShortArray;
    t->NewIntArray = &newIntArray;
    t->NewLongArray = &newLongArray;
    t->NewFloatArray = &newFloatArray;
    t->NewDoubleArray = &newDoubleArray;
    // The new table applies to existing JNI environments as well as later ones, so other threads
    // may enter a hook at once. This must stay the last step, after jvmJniFunctions is filled and
    // each entry is set.
    checkJvmtiError(mainEnv->SetJNIFunctionTable(redirectedJniFunctions), kUnit, kLineSetTable);
}
