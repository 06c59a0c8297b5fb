// Dispatch and utility natives: processes, clocks, reflection, environment and class lookup.
#include "core/CallbackNatives.h"
#include "core/CoreNativesBoundary.h"
#include "core/JavaGlobals.h"
#include "core/MarkersOnSharedMemory.h"
#include "database/DB.h"
#include "foundation/JniUtils.h"

using namespace corenatives;

extern "C" {

JNIEXPORT jobject JNICALL Java_com_zorvane_runtime_Callback_callObjectMethod0(JNIEnv* env, jclass, jclass arg0, jobject arg1, jlong arg2) {
    return guarded<jobject>(env, 4, nullptr, [&]() -> jobject { notAvailableYet(env, "callObjectMethod0"); return nullptr; });
}

JNIEXPORT jobject JNICALL Java_com_zorvane_runtime_Callback_callObjectMethod1(JNIEnv* env, jclass, jclass arg0, jobject arg1, jlong arg2, jobject arg3) {
    return guarded<jobject>(env, 5, nullptr, [&]() -> jobject { notAvailableYet(env, "callObjectMethod1"); return nullptr; });
}

JNIEXPORT void JNICALL Java_com_zorvane_runtime_Callback_correctUptimeMs(JNIEnv* env, jclass, jlong arg0) {
    guarded(env, 13, [&] { notAvailableYet(env, "correctUptimeMs"); });
}

JNIEXPORT void JNICALL Java_com_zorvane_runtime_Callback_createMarker(JNIEnv* env, jclass, jint port, jint type) {
    guarded(env, 16, [&] {
        if (!agentPresent(env)) return;
        writeMarker(port, type, ourDb->sessionName);
    });
}

JNIEXPORT jlong JNICALL Java_com_zorvane_runtime_Callback_dispatchLong(JNIEnv* env, jclass, jstring arg0) {
    return guarded<jlong>(env, 20, 0, [&]() -> jlong { notAvailableYet(env, "dispatchLong"); return 0; });
}

JNIEXPORT jobject JNICALL Java_com_zorvane_runtime_Callback_dispatchNullable(JNIEnv* env, jclass, jstring arg0, jobjectArray arg1) {
    return guarded<jobject>(env, 21, nullptr, [&]() -> jobject { notAvailableYet(env, "dispatchNullable"); return nullptr; });
}

JNIEXPORT void JNICALL Java_com_zorvane_runtime_Callback_excludeThreadFromAsyncSampling(JNIEnv* env, jclass) {
    guarded(env, 22, [&] { notAvailableYet(env, "excludeThreadFromAsyncSampling"); });
}

JNIEXPORT jclass JNICALL Java_com_zorvane_runtime_Callback_findLoadedClass(JNIEnv* env, jclass, jstring arg0) {
    return guarded<jclass>(env, 23, nullptr, [&]() -> jclass { notAvailableYet(env, "findLoadedClass"); return nullptr; });
}

JNIEXPORT jboolean JNICALL Java_com_zorvane_runtime_Callback_forceGarbageCollectionJvmti(JNIEnv* env, jclass) {
    return guarded<jboolean>(env, 26, JNI_FALSE, [&]() -> jboolean { notAvailableYet(env, "forceGarbageCollectionJvmti"); return JNI_FALSE; });
}

JNIEXPORT jlong JNICALL Java_com_zorvane_runtime_Callback_getFieldId(JNIEnv* env, jclass, jclass arg0, jstring arg1, jstring arg2, jboolean arg3) {
    return guarded<jlong>(env, 33, 0, [&]() -> jlong { notAvailableYet(env, "getFieldId"); return 0; });
}

JNIEXPORT jint JNICALL Java_com_zorvane_runtime_Callback_getFieldIntValue(JNIEnv* env, jclass, jclass arg0, jobject arg1, jlong arg2) {
    return guarded<jint>(env, 34, 0, [&]() -> jint { notAvailableYet(env, "getFieldIntValue"); return 0; });
}

JNIEXPORT jlong JNICALL Java_com_zorvane_runtime_Callback_getFieldLongValue(JNIEnv* env, jclass, jclass arg0, jobject arg1, jlong arg2) {
    return guarded<jlong>(env, 35, 0, [&]() -> jlong { notAvailableYet(env, "getFieldLongValue"); return 0; });
}

JNIEXPORT jobject JNICALL Java_com_zorvane_runtime_Callback_getFieldObjectValue(JNIEnv* env, jclass, jclass arg0, jobject arg1, jlong arg2) {
    return guarded<jobject>(env, 36, nullptr, [&]() -> jobject { notAvailableYet(env, "getFieldObjectValue"); return nullptr; });
}

JNIEXPORT jintArray JNICALL Java_com_zorvane_runtime_Callback_getFreePorts(JNIEnv* env, jclass, jint from, jint to) {
    return guarded<jintArray>(env, 37, nullptr, [&]() -> jintArray {
        ZVector<int> ports;
        computeFreePorts(&ports, from, to);
        return vectorToJintArray(env, &ports);
    });
}

JNIEXPORT jlong JNICALL Java_com_zorvane_runtime_Callback_getMethodID(JNIEnv* env, jclass, jclass arg0, jstring arg1, jstring arg2, jboolean arg3) {
    return guarded<jlong>(env, 39, 0, [&]() -> jlong { notAvailableYet(env, "getMethodID"); return 0; });
}

JNIEXPORT jint JNICALL Java_com_zorvane_runtime_Callback_getPhase(JNIEnv* env, jclass) {
    return guarded<jint>(env, 41, 0, [&]() -> jint { notAvailableYet(env, "getPhase"); return 0; });
}

JNIEXPORT jlong JNICALL Java_com_zorvane_runtime_Callback_getProcessCpuTimeNs(JNIEnv* env, jclass, jboolean arg0) {
    return guarded<jlong>(env, 43, 0, [&]() -> jlong { notAvailableYet(env, "getProcessCpuTimeNs"); return 0; });
}

JNIEXPORT jint JNICALL Java_com_zorvane_runtime_Callback_getProcessID(JNIEnv* env, jclass, jlong arg0) {
    return guarded<jint>(env, 44, 0, [&]() -> jint { notAvailableYet(env, "getProcessID"); return 0; });
}

JNIEXPORT jlong JNICALL Java_com_zorvane_runtime_Callback_getProcessMemoryUsage(JNIEnv* env, jclass) {
    return guarded<jlong>(env, 45, 0, [&]() -> jlong { notAvailableYet(env, "getProcessMemoryUsage"); return 0; });
}

JNIEXPORT jlong JNICALL Java_com_zorvane_runtime_Callback_getProcessPhysicalMemoryUsage(JNIEnv* env, jclass) {
    return guarded<jlong>(env, 46, 0, [&]() -> jlong { notAvailableYet(env, "getProcessPhysicalMemoryUsage"); return 0; });
}

JNIEXPORT jint JNICALL Java_com_zorvane_runtime_Callback_getTelemetryPeriodMs(JNIEnv* env, jclass) {
    return guarded<jint>(env, 49, 0, [&]() -> jint { notAvailableYet(env, "getTelemetryPeriodMs"); return 0; });
}

JNIEXPORT jlong JNICALL Java_com_zorvane_runtime_Callback_getTimeNsForTracing(JNIEnv* env, jclass) {
    return guarded<jlong>(env, 50, 0, [&]() -> jlong { notAvailableYet(env, "getTimeNsForTracing"); return 0; });
}

JNIEXPORT jlong JNICALL Java_com_zorvane_runtime_Callback_getUptimeMs(JNIEnv* env, jclass) {
    return guarded<jlong>(env, 53, 0, [&]() -> jlong { notAvailableYet(env, "getUptimeMs"); return 0; });
}

JNIEXPORT void JNICALL Java_com_zorvane_runtime_Callback_setFieldObjectValue(JNIEnv* env, jclass, jclass arg0, jobject arg1, jlong arg2, jobject arg3) {
    guarded(env, 73, [&] { notAvailableYet(env, "setFieldObjectValue"); });
}

JNIEXPORT jboolean JNICALL Java_com_zorvane_runtime_Callback_shouldSkipThread(JNIEnv* env, jclass) {
    return guarded<jboolean>(env, 78, JNI_FALSE, [&]() -> jboolean { notAvailableYet(env, "shouldSkipThread"); return JNI_FALSE; });
}

JNIEXPORT void JNICALL Java_com_zorvane_runtime_Callback_throwException(JNIEnv* env, jclass, jclass arg0) {
    guarded(env, 90, [&] { notAvailableYet(env, "throwException"); });
}

}  // extern "C"
