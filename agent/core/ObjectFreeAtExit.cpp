#include "core/ObjectFreeAtExit.h"

#include "core/JvmtiAgent.h"
#include "foundation/AgentLog.h"
#include "foundation/JavaGlobals.h"
#include "foundation/JniUtils.h"
#include "foundation/ScopedLock.h"
#include "foundation/WinTime.h"
#include "snapshots/ObjectEnumerator.h"
#include "state/AgentThreads.h"
#include "state/JavaGlobals.h"

ObjectFreeActivity mainObjectFrees;
ObjectFreeActivity classLoadingObjectFrees;
ObjectFreeActivity objectMapObjectFrees;

namespace {

// A batch runs its callbacks back to back (well under a microsecond apart);
// this long without one, and with none running, no batch is posting.
constexpr i64 kQuietNs = 50 * 1000000LL;
constexpr i32 kPollMs = 5;
// A batch holds at most the tags of one table (allocation recording keeps
// it bounded): past this bound the events are switched off all the same.
constexpr i64 kMaxWaitMs = 5000;

// The shutdown hook: an empty, unstarted thread (global reference).
jobject exitHook = nullptr;

struct Gate {
    jvmtiEnv* env;
    ObjectFreeActivity* activity;
};

bool quiet(const Gate* gates, i32 count, i64 now) {
    for (i32 i = 0; i < count; i++) {
        const ObjectFreeActivity& a = *gates[i].activity;
        if ((a.calls.load() & 1) != 0 || now - a.lastExitNs.load() < kQuietNs) return false;
    }
    return true;
}

u64 callsOf(const Gate* gates, i32 count) {
    u64 sum = 0;
    for (i32 i = 0; i < count; i++) sum += gates[i].activity->calls.load();
    return sum;
}

}  // namespace

ObjectFreeCall::ObjectFreeCall(ObjectFreeActivity& activity) : activity(activity) {
    activity.calls.fetch_add(1, std::memory_order_relaxed);
}

ObjectFreeCall::~ObjectFreeCall() {
    activity.lastExitNs.store(getTimeNsForTracing(), std::memory_order_relaxed);
    activity.calls.fetch_add(1, std::memory_order_release);
}

void registerExitHook(JNIEnv* jni) {
    if (exitHook != nullptr) return;
    jthread hook = newJavaThread(jni, "ZORAgent-ExitHook");
    exitHook = jni->NewGlobalRef(hook);
    jclass runtimeClass = findClass(jni, "java/lang/Runtime");
    jmethodID getRuntime = jni->GetStaticMethodID(runtimeClass, "getRuntime", "()Ljava/lang/Runtime;");
    jmethodID addHook = jni->GetMethodID(runtimeClass, "addShutdownHook", "(Ljava/lang/Thread;)V");
    jobject runtime = nullptr;
    bool added = false;
    if (getRuntime != nullptr && addHook != nullptr) {
        runtime = jni->CallStaticObjectMethod(runtimeClass, getRuntime);
        if (!jni->ExceptionCheck() && runtime != nullptr) {
            jni->CallVoidMethod(runtime, addHook, hook);
            added = !jni->ExceptionCheck();
        }
    }
    if (!added) {
        // A JVM already on its way out refuses hooks: nothing to prepare.
        jni->ExceptionClear();
        jni->DeleteGlobalRef(exitHook);
        exitHook = nullptr;
        logMessage("warning: the exit hook could not be registered");
    }
    if (runtime != nullptr) jni->DeleteLocalRef(runtime);
    jni->DeleteLocalRef(runtimeClass);
    jni->DeleteLocalRef(hook);
}

void onThreadStartForExit(JNIEnv* jni, jthread thread) {
    if (exitHook == nullptr || !jni->IsSameObject(thread, exitHook)) return;
    switchOffObjectFreeForExit();
}

void switchOffObjectFreeForExit() {
    if (objectEnumerator != nullptr) objectEnumerator->closeForExit();
    const Gate gates[] = {{mainEnv, &mainObjectFrees},
                          {classLoadingEnv, &classLoadingObjectFrees},
                          {objectMapEnv, &objectMapObjectFrees}};
    constexpr i32 count = sizeof(gates) / sizeof(gates[0]);
    const i64 start = getTimeNsForTracing();
    bool settled = false;
    while (!settled && getTimeNsForTracing() - start < kMaxWaitMs * 1000000LL) {
        if (!quiet(gates, count, getTimeNsForTracing())) {
            sleepMs(kPollMs);
            continue;
        }
        // A batch in the making holds its environment's table while it
        // collects the freed tags: reading a tag waits until it is done.
        const u64 before = callsOf(gates, count);
        for (const Gate& g : gates) {
            jlong tag = 0;
            if (g.env != nullptr && exitHook != nullptr) g.env->GetTag(exitHook, &tag);
        }
        settled = callsOf(gates, count) == before && quiet(gates, count, getTimeNsForTracing());
    }
    for (const Gate& g : gates) {
        if (g.env == nullptr) continue;
        const jvmtiError error = g.env->SetEventNotificationMode(JVMTI_DISABLE, JVMTI_EVENT_OBJECT_FREE, nullptr);
        if (error != JVMTI_ERROR_NONE) {
            logMessage(ZString("warning: ObjectFree events stay on at the exit: ") + describeJvmtiError(g.env, error));
        }
    }
    const i64 waitedMs = (getTimeNsForTracing() - start) / 1000000;
    i64 freed = 0;
    if (objectEnumerator != nullptr) {
        ScopedLock lock(&objectEnumerator->lock, "ObjectFreeAtExit:120");
        freed = static_cast<i64>(objectEnumerator->freedRecords);
    }
    const ZString tail = withNumber(" ms (", freed) + " allocation records freed)";
    if (settled) {
        logMessage(withNumber("ObjectFree events switched off for the JVM's exit after ", waitedMs) + tail);
    } else {
        logMessage(withNumber("warning: ObjectFree events switched off for the JVM's exit while still busy after ",
                              waitedMs) +
                   tail);
    }
    if (objectEnumerator != nullptr) objectEnumerator->logDropSummary();
}
