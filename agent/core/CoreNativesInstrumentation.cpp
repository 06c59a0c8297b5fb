// Natives of instrumented code (the object-map natives are in
// instrumentation/JavaObjectMap.cpp).
#include "core/CallbackNatives.h"
#include "core/CoreNativesBoundary.h"
#include "instrumentation/AllocationRecording.h"
#include "instrumentation/RecordingNatives.h"

using namespace corenatives;

extern "C" {

// These natives pass the events of instrumented code on to the recording functions: an object's
// allocation, and a method's entry, exit and lines. Each goes through withAgent with a number of
// its own, and those that return a value also give 0 as their neutral result.
JNIEXPORT jint JNICALL Java_com_zorvane_runtime_Callback_zorInit0(JNIEnv* env, jclass, jobject arg0, jint arg1, jint arg2, jshort arg3) {
    return withAgent<jint>(env, 94, 0, [&]() -> jint {
        // The cast reads the signed Java short as unsigned, so -1 arrives as 65535 and not as a
        // negative number.
        return recordAllocation(env, arg0, nullptr, 0, arg1, arg2, static_cast<u16>(arg3));
    });
}

JNIEXPORT jlong JNICALL Java_com_zorvane_runtime_Callback_zorMethodEntry0(JNIEnv* env, jclass, jint arg0) {
    return withAgent<jlong>(env, 95, 0, [&]() -> jlong { return recordMethodEntry(env, arg0); });
}

JNIEXPORT void JNICALL Java_com_zorvane_runtime_Callback_zorMethodExit0(JNIEnv* env, jclass, jint arg0, jlong arg1) {
    withAgent(env, 96, [&] { recordMethodExit(env, arg0, arg1); });
}

JNIEXPORT void JNICALL Java_com_zorvane_runtime_Callback_zorMethodLine0(JNIEnv* env, jclass, jint arg0) {
    withAgent(env, 97, [&] { recordMethodLine(env, arg0); });
}

}  // extern "C"
