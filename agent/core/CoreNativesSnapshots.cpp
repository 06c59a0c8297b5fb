// Snapshot natives: capturing a snapshot and looking up snapshot records.
#include "core/CallbackNatives.h"
#include "core/CoreNativesBoundary.h"
#include "foundation/ScopedLock.h"
#include "snapshots/SnapshotCommon.h"
#include "snapshots/Snapshoting.h"

using namespace corenatives;

extern "C" {

// One native captures a snapshot to a file and the other tells whether a snapshot record with a
// given name exists. The capture uses boundary with DbOome instead of withAgent and therefore
// tests for the agent itself.
JNIEXPORT jstring JNICALL Java_com_zorvane_runtime_Callback_captureSnapshot(JNIEnv* env, jclass, jstring arg0, jint arg1, jlong arg2) {
    return boundary<OnOome::DbOome, jstring>(env, 765, nullptr, [&]() -> jstring {
        if (!agentPresent(env)) return nullptr;
        return captureSnapshotToFile(env, arg0, arg1, arg2);
    });
}

JNIEXPORT jboolean JNICALL Java_com_zorvane_runtime_Callback_findSnapshot(JNIEnv* env, jclass, jstring arg0) {
    return withAgent<jboolean>(env, 25, JNI_FALSE, [&]() -> jboolean {
        // The name is converted first, so ourLock is held only for the lookup.
        const ZString name = jstringToUtf(env, arg0);
        ScopedLock lock(&ourLock, "CoreNatives.cpp:798");
        return findSnapshotRecord(lock, name) ? JNI_TRUE : JNI_FALSE;
    });
}

}  // extern "C"
