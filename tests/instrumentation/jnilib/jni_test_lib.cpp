// The natives of com.zorvane.testprogs.JniTestLib: JNI functions called the
// way native code calls them (DefineClass with or without a name), and two
// small natives, one bound by its JNI name and one with RegisterNatives.
#include <jni.h>

namespace {

jint JNICALL addRegistered(JNIEnv*, jclass, jint a, jint b) { return a + b; }

}  // namespace

extern "C" {

JNIEXPORT jclass JNICALL Java_com_zorvane_testprogs_JniTestLib_defineClass(JNIEnv* env, jclass, jstring name,
                                                                             jobject loader, jbyteArray bytes) {
    const char* text = name != nullptr ? env->GetStringUTFChars(name, nullptr) : nullptr;
    if (name != nullptr && text == nullptr) return nullptr;
    const jsize length = env->GetArrayLength(bytes);
    jbyte* data = env->GetByteArrayElements(bytes, nullptr);
    jclass defined = data == nullptr ? nullptr : env->DefineClass(text, loader, data, length);
    if (data != nullptr) env->ReleaseByteArrayElements(bytes, data, JNI_ABORT);
    if (text != nullptr) env->ReleaseStringUTFChars(name, text);
    return defined;
}

JNIEXPORT jint JNICALL Java_com_zorvane_testprogs_JniTestLib_addByName(JNIEnv*, jclass, jint a, jint b) {
    return a + b;
}

JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM* vm, void*) {
    JNIEnv* env = nullptr;
    if (vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_8) != JNI_OK) return JNI_ERR;
    jclass lib = env->FindClass("com/zorvane/testprogs/JniTestLib");
    if (lib == nullptr) return JNI_ERR;
    JNINativeMethod method{const_cast<char*>("addRegistered"), const_cast<char*>("(II)I"),
                           reinterpret_cast<void*>(&addRegistered)};
    const jint result = env->RegisterNatives(lib, &method, 1);
    env->DeleteLocalRef(lib);
    return result == JNI_OK ? JNI_VERSION_1_8 : JNI_ERR;
}

}  // extern "C"
