// Process-exit listeners.
#include "core/CallbackNatives.h"
#include "core/CoreNativesBoundary.h"
#include "core/ProcessExitListeners.h"

using namespace corenatives;

extern "C" {

// One native hands the collected process exits to Java and empties the list, and the other
// registers a listener id for a process handle. Copying and emptying happen under one hold of the
// listener lock, so an entry added under that lock cannot slip in between and get lost.
JNIEXPORT jintArray JNICALL Java_com_zorvane_runtime_Callback_getExitedProcesses(JNIEnv* env, jclass) {
    return guarded<jintArray>(env, 32, nullptr, [&]() -> jintArray {
        ScopedLock lock(&processListenerLock(), "CoreNatives:32");
        ZVector<int>& exited = exitedProcesses();
        // With nothing collected the answer is null, not an empty array.
        if (exited.size == 0) return nullptr;
        // The pairs stay for the next call when no array could be made.
        jintArray array = vectorToJintArray(env, &exited);
        if (array != nullptr) exited.removeRange(0, exited.size);
        return array;
    });
}

JNIEXPORT void JNICALL Java_com_zorvane_runtime_Callback_registerProcessExitListener(JNIEnv* env, jclass,
                                                                                       jlong processHandle,
                                                                                       jint listenerId) {
    guarded(env, 68, [&] { registerProcessExitListener(processHandle, listenerId); });
}

}  // extern "C"
