// Snapshot natives: capturing a snapshot and looking up snapshot records.
#include "core/CallbackNatives.h"
#include "core/CoreNativesBoundary.h"

using namespace corenatives;

extern "C" {

JNIEXPORT jstring JNICALL Java_com_zorvane_runtime_Callback_captureSnapshot(JNIEnv* env, jclass, jstring arg0, jint arg1, jlong arg2) {
    return boundaryWithDbOome<jstring>(env, 765, nullptr, [&]() -> jstring { notAvailableYet(env, "captureSnapshot"); return nullptr; });
}

JNIEXPORT jboolean JNICALL Java_com_zorvane_runtime_Callback_findSnapshot(JNIEnv* env, jclass, jstring arg0) {
    return guarded<jboolean>(env, 25, JNI_FALSE, [&]() -> jboolean { notAvailableYet(env, "findSnapshot"); return JNI_FALSE; });
}

}  // extern "C"
