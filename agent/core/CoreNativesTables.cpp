// Table streaming, properties, telemetry records, counters and the clearing of recorded data.
#include "core/CallbackNatives.h"
#include "core/CoreNativesBoundary.h"

using namespace corenatives;

extern "C" {

JNIEXPORT void JNICALL Java_com_zorvane_runtime_Callback_addSnapshotInfo(JNIEnv* env, jclass, jstring arg0, jlong arg1) {
    guarded(env, 2, [&] { notAvailableYet(env, "addSnapshotInfo"); });
}

JNIEXPORT void JNICALL Java_com_zorvane_runtime_Callback_advanceGeneration(JNIEnv* env, jclass, jstring arg0) {
    guarded(env, 3, [&] { notAvailableYet(env, "advanceGeneration"); });
}

JNIEXPORT void JNICALL Java_com_zorvane_runtime_Callback_clearAllocationData(JNIEnv* env, jclass) {
    guarded(env, 7, [&] { notAvailableYet(env, "clearAllocationData"); });
}

JNIEXPORT void JNICALL Java_com_zorvane_runtime_Callback_clearCpuData(JNIEnv* env, jclass) {
    guarded(env, 8, [&] { notAvailableYet(env, "clearCpuData"); });
}

JNIEXPORT void JNICALL Java_com_zorvane_runtime_Callback_clearExceptions(JNIEnv* env, jclass) {
    guarded(env, 10, [&] { notAvailableYet(env, "clearExceptions"); });
}

JNIEXPORT void JNICALL Java_com_zorvane_runtime_Callback_clearMonitorData(JNIEnv* env, jclass) {
    guarded(env, 11, [&] { notAvailableYet(env, "clearMonitorData"); });
}

JNIEXPORT jint JNICALL Java_com_zorvane_runtime_Callback_findPropertyRecordIndex(JNIEnv* env, jclass, jint arg0) {
    return guarded<jint>(env, 24, 0, [&]() -> jint { notAvailableYet(env, "findPropertyRecordIndex"); return 0; });
}

JNIEXPORT jstring JNICALL Java_com_zorvane_runtime_Callback_getDatabaseStatistics(JNIEnv* env, jclass) {
    return guarded<jstring>(env, 30, nullptr, [&]() -> jstring { notAvailableYet(env, "getDatabaseStatistics"); return nullptr; });
}

JNIEXPORT jintArray JNICALL Java_com_zorvane_runtime_Callback_getFrozenThreadsImpl(JNIEnv* env, jclass, jlong arg0) {
    return guarded<jintArray>(env, 38, nullptr, [&]() -> jintArray { notAvailableYet(env, "getFrozenThreadsImpl"); return nullptr; });
}

JNIEXPORT jlong JNICALL Java_com_zorvane_runtime_Callback_getNativeAllocationCounterResult(JNIEnv* env, jclass) {
    return guarded<jlong>(env, 40, 0, [&]() -> jlong { notAvailableYet(env, "getNativeAllocationCounterResult"); return 0; });
}

JNIEXPORT jint JNICALL Java_com_zorvane_runtime_Callback_getStrID(JNIEnv* env, jclass, jstring arg0) {
    return guarded<jint>(env, 48, 0, [&]() -> jint { notAvailableYet(env, "getStrID"); return 0; });
}

JNIEXPORT jlong JNICALL Java_com_zorvane_runtime_Callback_getTotalCreatedObjectSize(JNIEnv* env, jclass) {
    return guarded<jlong>(env, 52, 0, [&]() -> jlong { notAvailableYet(env, "getTotalCreatedObjectSize"); return 0; });
}

JNIEXPORT jint JNICALL Java_com_zorvane_runtime_Callback_setProperty(JNIEnv* env, jclass, jstring arg0, jstring arg1) {
    return guarded<jint>(env, 76, 0, [&]() -> jint { notAvailableYet(env, "setProperty"); return 0; });
}

JNIEXPORT void JNICALL Java_com_zorvane_runtime_Callback_setPropertyByRecordIndex(JNIEnv* env, jclass, jint arg0, jint arg1) {
    guarded(env, 77, [&] { notAvailableYet(env, "setPropertyByRecordIndex"); });
}

JNIEXPORT void JNICALL Java_com_zorvane_runtime_Callback_storeTelemetryRecord(JNIEnv* env, jclass, jintArray arg0, jintArray arg1, jintArray arg2, jintArray arg3) {
    guarded(env, 89, [&] { notAvailableYet(env, "storeTelemetryRecord"); });
}

JNIEXPORT void JNICALL Java_com_zorvane_runtime_Callback_writeTables(JNIEnv* env, jclass, jint arg0, jint arg1, jintArray arg2) {
    boundaryWithDbOome(env, 1042, [&] { notAvailableYet(env, "writeTables"); });
}

}  // extern "C"
