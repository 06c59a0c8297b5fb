// The natives of com.zorvane.testprogs.JniTestLib: JNI functions called the
// way native code calls them (DefineClass with or without a name), and two
// small natives, one bound by its JNI name and one with RegisterNatives.
#include <jni.h>

#include <time.h>

#include <cstdarg>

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

// The calling thread's CPU time: one JNI call and one clock read, the
// yardstick of a traced call's cost.
JNIEXPORT jlong JNICALL Java_com_zorvane_testprogs_JniTestLib_threadCpuClock(JNIEnv*, jclass) {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<jlong>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

namespace {

jobject newObjectVarargs(JNIEnv* env, jclass cls, jmethodID init, ...) {
    va_list args;
    va_start(args, init);
    jobject o = env->NewObjectV(cls, init, args);
    va_end(args);
    return o;
}

}  // namespace

// One of the sixteen JNI functions that create objects, by number: 0
// DefineClass (name, loader, bytes), 1 AllocObject, 2 NewObject, 3
// NewObjectV, 4 NewObjectA (cls, with its no-argument constructor), 5
// NewString, 6 NewStringUTF, 7 NewObjectArray (of cls), 8 to 15 the
// boolean, byte, char, short, int, long, float and double arrays.
JNIEXPORT jobject JNICALL Java_com_zorvane_testprogs_JniTestLib_jniNew(JNIEnv* env, jclass, jint which, jclass cls,
                                                                     jstring name, jobject loader, jbyteArray bytes) {
    jmethodID init = cls == nullptr ? nullptr : env->GetMethodID(cls, "<init>", "()V");
    const jchar chars[] = {'z', 'o', 'r'};
    switch (which) {
        case 0: {
            const char* text = env->GetStringUTFChars(name, nullptr);
            const jsize length = env->GetArrayLength(bytes);
            jbyte* data = env->GetByteArrayElements(bytes, nullptr);
            jclass defined = env->DefineClass(text, loader, data, length);
            env->ReleaseByteArrayElements(bytes, data, JNI_ABORT);
            env->ReleaseStringUTFChars(name, text);
            return defined;
        }
        case 1: return env->AllocObject(cls);
        case 2: return env->NewObject(cls, init);
        case 3: return newObjectVarargs(env, cls, init);
        case 4: return env->NewObjectA(cls, init, nullptr);
        case 5: return env->NewString(chars, 3);
        case 6: return env->NewStringUTF("zor");
        case 7: return env->NewObjectArray(2, cls, nullptr);
        case 8: return env->NewBooleanArray(2);
        case 9: return env->NewByteArray(2);
        case 10: return env->NewCharArray(2);
        case 11: return env->NewShortArray(2);
        case 12: return env->NewIntArray(2);
        case 13: return env->NewLongArray(2);
        case 14: return env->NewFloatArray(2);
        case 15: return env->NewDoubleArray(2);
        default: return nullptr;
    }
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
