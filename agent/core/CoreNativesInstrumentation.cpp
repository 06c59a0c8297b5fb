// Natives of instrumented code and of the probes' object maps.
#include "core/CallbackNatives.h"
#include "core/CoreNativesBoundary.h"
#include "instrumentation/AllocationRecording.h"
#include "instrumentation/RecordingNatives.h"

using namespace corenatives;

extern "C" {

JNIEXPORT jlong JNICALL Java_com_zorvane_runtime_Callback_createObjectMap(JNIEnv* env, jclass) {
    return guarded<jlong>(env, 17, 0, [&]() -> jlong { notAvailableYet(env, "createObjectMap"); return 0; });
}

JNIEXPORT void JNICALL Java_com_zorvane_runtime_Callback_deleteObjectMap(JNIEnv* env, jclass, jlong arg0) {
    guarded(env, 19, [&] { notAvailableYet(env, "deleteObjectMap"); });
}

JNIEXPORT jboolean JNICALL Java_com_zorvane_runtime_Callback_isLiveObjectID(JNIEnv* env, jclass, jlong arg0) {
    return guarded<jboolean>(env, 54, JNI_FALSE, [&]() -> jboolean { notAvailableYet(env, "isLiveObjectID"); return JNI_FALSE; });
}

JNIEXPORT jlong JNICALL Java_com_zorvane_runtime_Callback_objectGetID(JNIEnv* env, jclass, jobject arg0) {
    return guarded<jlong>(env, 61, 0, [&]() -> jlong { notAvailableYet(env, "objectGetID"); return 0; });
}

JNIEXPORT jint JNICALL Java_com_zorvane_runtime_Callback_objectMapGet(JNIEnv* env, jclass, jlong arg0, jobject arg1) {
    return guarded<jint>(env, 62, 0, [&]() -> jint { notAvailableYet(env, "objectMapGet"); return 0; });
}

JNIEXPORT jint JNICALL Java_com_zorvane_runtime_Callback_objectMapPut(JNIEnv* env, jclass, jlong arg0, jobject arg1, jint arg2, jboolean arg3, jint arg4) {
    return guarded<jint>(env, 63, 0, [&]() -> jint { notAvailableYet(env, "objectMapPut"); return 0; });
}

JNIEXPORT jint JNICALL Java_com_zorvane_runtime_Callback_zorInit0(JNIEnv* env, jclass, jobject arg0, jint arg1, jint arg2, jshort arg3) {
    return guarded<jint>(env, 94, 0, [&]() -> jint {
        return recordAllocation(env, arg0, nullptr, 0, arg1, arg2, static_cast<u16>(arg3));
    });
}

JNIEXPORT jlong JNICALL Java_com_zorvane_runtime_Callback_zorMethodEntry0(JNIEnv* env, jclass, jint arg0) {
    return guarded<jlong>(env, 95, 0, [&]() -> jlong { return recordMethodEntry(env, arg0); });
}

JNIEXPORT void JNICALL Java_com_zorvane_runtime_Callback_zorMethodExit0(JNIEnv* env, jclass, jint arg0, jlong arg1) {
    guarded(env, 96, [&] { recordMethodExit(env, arg0, arg1); });
}

JNIEXPORT void JNICALL Java_com_zorvane_runtime_Callback_zorMethodLine0(JNIEnv* env, jclass, jint arg0) {
    guarded(env, 97, [&] { recordMethodLine(env, arg0); });
}

}  // extern "C"
