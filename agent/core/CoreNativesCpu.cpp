// CPU profiling control: starting and stopping sampling, tracing and call counting.
#include "core/CallbackNatives.h"
#include "core/CoreNativesBoundary.h"

using namespace corenatives;

extern "C" {

JNIEXPORT void JNICALL Java_com_zorvane_runtime_Callback_onUncaughtException(JNIEnv* env, jclass) {
    guarded(env, 64, [&] { notAvailableYet(env, "onUncaughtException"); });
}

JNIEXPORT jstring JNICALL Java_com_zorvane_runtime_Callback_startCpuProfiling(JNIEnv* env, jclass, jlong arg0, jstring arg1) {
    return guarded<jstring>(env, 80, nullptr, [&]() -> jstring { notAvailableYet(env, "startCpuProfiling"); return nullptr; });
}

JNIEXPORT void JNICALL Java_com_zorvane_runtime_Callback_stopCpuProfiling(JNIEnv* env, jclass, jboolean arg0) {
    guarded(env, 85, [&] { notAvailableYet(env, "stopCpuProfiling"); });
}

}  // extern "C"
