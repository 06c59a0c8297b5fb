// The Callback natives of the probes' object maps: createObjectMap,
// deleteObjectMap, objectMapGet, objectMapPut, objectGetID, isLiveObjectID.
#include <new>

#include "core/CallbackNatives.h"
#include "database/DB.h"
#include "foundation/Fatal.h"
#include "foundation/JniUtils.h"
#include "instrumentation/JavaObjectMap.h"

namespace {

const char* const kUnit = "JavaObjectMap.cpp";

// The boundary of the object-map natives: they need the agent (its tags are
// the maps' keys); an allocation failure is reported and the native answers
// the neutral value; any other failure is reported and raised as the native
// assertion.
template <class R, class F>
R mapBoundary(JNIEnv* env, i32 line, R neutral, F&& body) noexcept {
    try {
        if (!agentPresent(env)) return neutral;
        return body();
    } catch (const std::bad_alloc&) {
        reportCaughtException(kUnit, line);
    } catch (...) {
        reportCaughtException(kUnit, line);
        throwNativeAssertion(env);
    }
    return neutral;
}

}  // namespace

extern "C" {

JNIEXPORT jlong JNICALL Java_com_zorvane_runtime_Callback_createObjectMap(JNIEnv* env, jclass) {
    return mapBoundary<jlong>(env, 38, 0, [&]() -> jlong { return createObjectMap(); });
}

JNIEXPORT void JNICALL Java_com_zorvane_runtime_Callback_deleteObjectMap(JNIEnv* env, jclass, jlong handle) {
    mapBoundary<int>(env, 62, 0, [&]() -> int {
        deleteObjectMap(handle);
        return 0;
    });
}

JNIEXPORT jint JNICALL Java_com_zorvane_runtime_Callback_objectMapGet(JNIEnv* env, jclass, jlong handle,
                                                                      jobject object) {
    return mapBoundary<jint>(env, 94, 0, [&]() -> jint { return objectMapGet(handle, object); });
}

JNIEXPORT jint JNICALL Java_com_zorvane_runtime_Callback_objectMapPut(JNIEnv* env, jclass, jlong handle,
                                                                      jobject object, jint value, jboolean compare,
                                                                      jint expected) {
    return mapBoundary<jint>(env, 178, 0, [&]() -> jint {
        return objectMapPut(handle, object, value, compare != JNI_FALSE, expected);
    });
}

JNIEXPORT jlong JNICALL Java_com_zorvane_runtime_Callback_objectGetID(JNIEnv* env, jclass, jobject object) {
    return mapBoundary<jlong>(env, 200, 0, [&]() -> jlong { return objectIdOf(object); });
}

JNIEXPORT jboolean JNICALL Java_com_zorvane_runtime_Callback_isLiveObjectID(JNIEnv* env, jclass, jlong id) {
    return mapBoundary<jboolean>(env, 256, JNI_FALSE,
                                 [&]() -> jboolean { return isLiveObjectId(id) ? JNI_TRUE : JNI_FALSE; });
}

}  // extern "C"
