// Process-exit listeners.
#include "core/CallbackNatives.h"
#include "core/CoreNativesBoundary.h"

using namespace corenatives;

extern "C" {

JNIEXPORT jintArray JNICALL Java_com_zorvane_runtime_Callback_getExitedProcesses(JNIEnv* env, jclass) {
    return guarded<jintArray>(env, 32, nullptr, [&]() -> jintArray { notAvailableYet(env, "getExitedProcesses"); return nullptr; });
}

JNIEXPORT void JNICALL Java_com_zorvane_runtime_Callback_registerProcessExitListener(JNIEnv* env, jclass, jlong arg0, jint arg1) {
    guarded(env, 68, [&] { notAvailableYet(env, "registerProcessExitListener"); });
}

}  // extern "C"
