// Probe natives: probe paths, registration, activity modes, method patterns and the class template.
#include "core/CallbackNatives.h"
#include "core/CoreNativesBoundary.h"

using namespace corenatives;

extern "C" {

JNIEXPORT void JNICALL Java_com_zorvane_runtime_Callback_addProbePath(JNIEnv* env, jclass, jstring arg0) {
    guarded(env, 1, [&] { notAvailableYet(env, "addProbePath"); });
}

JNIEXPORT jobjectArray JNICALL Java_com_zorvane_runtime_Callback_getProbes(JNIEnv* env, jclass, jint arg0) {
    return guarded<jobjectArray>(env, 42, nullptr, [&]() -> jobjectArray { notAvailableYet(env, "getProbes"); return nullptr; });
}

JNIEXPORT jboolean JNICALL Java_com_zorvane_runtime_Callback_isProbeOn(JNIEnv* env, jclass, jstring arg0) {
    return guarded<jboolean>(env, 55, JNI_FALSE, [&]() -> jboolean { notAvailableYet(env, "isProbeOn"); return JNI_FALSE; });
}

JNIEXPORT jbyteArray JNICALL Java_com_zorvane_runtime_Callback_patchTemplateClass(JNIEnv* env, jclass, jobjectArray arg0) {
    return guarded<jbyteArray>(env, 65, nullptr, [&]() -> jbyteArray { notAvailableYet(env, "patchTemplateClass"); return nullptr; });
}

JNIEXPORT jstring JNICALL Java_com_zorvane_runtime_Callback_registerProbesByBytecode(JNIEnv* env, jclass, jobjectArray arg0, jboolean arg1, jboolean arg2) {
    return guarded<jstring>(env, 66, nullptr, [&]() -> jstring { notAvailableYet(env, "registerProbesByBytecode"); return nullptr; });
}

JNIEXPORT jstring JNICALL Java_com_zorvane_runtime_Callback_registerProbesByName(JNIEnv* env, jclass, jobjectArray arg0) {
    return guarded<jstring>(env, 67, nullptr, [&]() -> jstring { notAvailableYet(env, "registerProbesByName"); return nullptr; });
}

JNIEXPORT jstring JNICALL Java_com_zorvane_runtime_Callback_setProbeActivityModes(JNIEnv* env, jclass, jobjectArray arg0, jintArray arg1) {
    return guarded<jstring>(env, 75, nullptr, [&]() -> jstring { notAvailableYet(env, "setProbeActivityModes"); return nullptr; });
}

JNIEXPORT void JNICALL Java_com_zorvane_runtime_Callback_unregisterProbes(JNIEnv* env, jclass, jobjectArray arg0) {
    guarded(env, 91, [&] { notAvailableYet(env, "unregisterProbes"); });
}

JNIEXPORT jstring JNICALL Java_com_zorvane_runtime_Callback_validateMethodPattern(JNIEnv* env, jclass, jstring arg0) {
    return guarded<jstring>(env, 92, nullptr, [&]() -> jstring { notAvailableYet(env, "validateMethodPattern"); return nullptr; });
}

}  // extern "C"
