// Allocation, monitor, exception and stack telemetry control, and the mode words.
#include "core/CallbackNatives.h"
#include "core/CoreNativesBoundary.h"
#include "core/JavaGlobals.h"

using namespace corenatives;

extern "C" {

JNIEXPORT jint JNICALL Java_com_zorvane_runtime_Callback_getAllocationRecordingSettingsRecordEach(JNIEnv* env, jclass) {
    return guarded<jint>(env, 27, 0, [&]() -> jint { notAvailableYet(env, "getAllocationRecordingSettingsRecordEach"); return 0; });
}

JNIEXPORT jint JNICALL Java_com_zorvane_runtime_Callback_getAllocationRecordingSettingsSizeLimit(JNIEnv* env, jclass) {
    return guarded<jint>(env, 28, 0, [&]() -> jint { notAvailableYet(env, "getAllocationRecordingSettingsSizeLimit"); return 0; });
}

JNIEXPORT jlong JNICALL Java_com_zorvane_runtime_Callback_getCapabilities(JNIEnv* env, jclass) {
    return static_cast<jlong>(capabilityWord);
}

JNIEXPORT jlong JNICALL Java_com_zorvane_runtime_Callback_getStatus(JNIEnv* env, jclass) {
    return static_cast<jlong>(statusWord);
}

JNIEXPORT void JNICALL Java_com_zorvane_runtime_Callback_retransformClassesLoadedBeforeAgentAttached(JNIEnv* env, jclass) {
    guarded(env, 69, [&] { notAvailableYet(env, "retransformClassesLoadedBeforeAgentAttached"); });
}

JNIEXPORT jstring JNICALL Java_com_zorvane_runtime_Callback_startAllocationRecording(JNIEnv* env, jclass, jint arg0, jint arg1, jlong arg2, jstring arg3) {
    return guarded<jstring>(env, 79, nullptr, [&]() -> jstring { notAvailableYet(env, "startAllocationRecording"); return nullptr; });
}

JNIEXPORT void JNICALL Java_com_zorvane_runtime_Callback_startExceptionProfiling(JNIEnv* env, jclass) {
    guarded(env, 81, [&] { notAvailableYet(env, "startExceptionProfiling"); });
}

JNIEXPORT jstring JNICALL Java_com_zorvane_runtime_Callback_startMonitorProfiling(JNIEnv* env, jclass) {
    return guarded<jstring>(env, 82, nullptr, [&]() -> jstring { notAvailableYet(env, "startMonitorProfiling"); return nullptr; });
}

JNIEXPORT void JNICALL Java_com_zorvane_runtime_Callback_startStackTelemetry(JNIEnv* env, jclass) {
    guarded(env, 83, [&] { notAvailableYet(env, "startStackTelemetry"); });
}

JNIEXPORT void JNICALL Java_com_zorvane_runtime_Callback_stopAllocationRecording(JNIEnv* env, jclass) {
    guarded(env, 84, [&] { notAvailableYet(env, "stopAllocationRecording"); });
}

JNIEXPORT void JNICALL Java_com_zorvane_runtime_Callback_stopExceptionProfiling(JNIEnv* env, jclass) {
    guarded(env, 86, [&] { notAvailableYet(env, "stopExceptionProfiling"); });
}

JNIEXPORT void JNICALL Java_com_zorvane_runtime_Callback_stopMonitorProfiling(JNIEnv* env, jclass) {
    guarded(env, 87, [&] { notAvailableYet(env, "stopMonitorProfiling"); });
}

JNIEXPORT void JNICALL Java_com_zorvane_runtime_Callback_stopStackTelemetry(JNIEnv* env, jclass) {
    guarded(env, 88, [&] { notAvailableYet(env, "stopStackTelemetry"); });
}

}  // extern "C"
