// CPU tracing's reports from instrumented code: method entries and exits
// become events of the calling thread's buffer (the whole traced stack at
// the thread's first entry of an event generation), line reports wait in
// the thread's record for the next entry.
#include "instrumentation/RecordingNatives.h"

#include <atomic>
#include <cstdint>

#include "database/Filter.h"
#include "database/ThreadEventBuffer.h"
#include "database/ThreadInfo.h"
#include "database/ZMethod.h"
#include "database/ZNodeTree.h"
#include "foundation/CriticalSection.h"
#include "foundation/Fatal.h"
#include "foundation/JavaGlobals.h"
#include "foundation/JniUtils.h"
#include "foundation/WinTime.h"
#include "instrumentation/InstrumentationPasses.h"
#include "state/JavaGlobals.h"
#include "state/Options.h"

namespace {

constexpr i32 kAdaptiveIdLimit = 8000000;

// The JVMTI phase reached live once: the reports run (VM death is vmDead).
std::atomic<bool> liveSeen{false};

bool tracingRuns() {
    if (vmDead || (statusWord & 0x100C) != 0xC) return false;
    if (liveSeen.load(std::memory_order_relaxed)) return true;
    jvmtiPhase phase = JVMTI_PHASE_DEAD;
    if (mainEnv == nullptr || mainEnv->GetPhase(&phase) != JVMTI_ERROR_NONE || phase != JVMTI_PHASE_LIVE) {
        return false;
    }
    liveSeen.store(true, std::memory_order_relaxed);
    return true;
}

// A new event generation (tracing started, stopped or cleared): the next
// entry sends the whole stack again.
void followEventGeneration(ThreadInfo* t) {
    const i32 current = __atomic_load_n(&eventGeneration, __ATOMIC_RELAXED);
    if (t->seenEventGeneration != current) {
        t->seenEventGeneration = current;
        t->tracingStackSent = false;
        t->pendingLine = 0;
    }
}

i64 tracingTimeOf(i32 methodId) {
    if (allMethodsWallTime || (methodFlagsUnlocked(methodId) & METHOD_WALL_TIME) != 0) return getTimeNsForTracing();
    return getCurrentThreadCpuTimeNs();
}

}  // namespace

bool tracingLinesEnabled() {
    static const bool disabled = ourOptions.hasInternalOption("_tracing_disable_lines");
    return !disabled && tracingLinesAvailable;
}

void callExcludeByAdaptiveTracing(JNIEnv* env, i32 methodId) {
    auto core = static_cast<jclass>(coreClass);
    jmethodID exclude = core == nullptr ? nullptr : env->GetStaticMethodID(core, "excludeByAdaptiveTracing", "(I)V");
    if (exclude == nullptr) assertionFailed("assertion failed: value is NULL", "Instrumentation.cpp", 982);
    env->CallStaticVoidMethod(core, exclude, static_cast<jint>(methodId));
    assertJni(env, "Instrumentation.cpp", 984);
}

jlong recordMethodEntry(JNIEnv* env, i32 methodId) {
    if (!tracingRuns()) return 0;
    if ((methodFlagsUnlocked(methodId) & METHOD_ADAPTIVE_EXCLUDED) != 0) {
        if (methodId < kAdaptiveIdLimit) callExcludeByAdaptiveTracing(env, methodId);
        return 1;
    }
    ThreadInfo* t = threadInfoOf(env, nullptr);
    if (t == nullptr || t->skipThread) return 1;
    const bool lines = tracingLinesEnabled();
    i32 line = 0;
    if (lines) {
        line = t->pendingLine;
        t->pendingLine = 0;
    }
    followEventGeneration(t);
    const bool mustLock = recordersMustLock.load();
    ScopedLock lock(mustLock ? &ourLock : nullptr, "Instrumentation.cpp:1039");
    // The stack is converted before the append: the conversion may wait for
    // ourLock, which the append's announcement must not (RecorderAppend).
    const bool sent = t->tracingStackSent;
    const i32 node = sent ? 0 : t->getCallTree().tracedStackNode(env, lines);
    RecorderAppend append(t, sent ? 6 : 7, mustLock);
    const u32 generation = static_cast<u32>(t->seenEventGeneration);
    if (sent) {
        u32 words[6];
        words[0] = EVENT_METHOD_ENTER;
        words[1] = static_cast<u32>(methodId);
        putEventLong(words + 2, tracingTimeOf(methodId));
        words[4] = generation;
        words[5] = static_cast<u32>(line);
        append.add(words);
    } else {
        u32 words[7];
        words[0] = EVENT_TRACING_STACK;
        words[1] = static_cast<u32>(node);
        putEventLong(words + 2, getTimeNsForTracing());
        putEventLong(words + 4, getCurrentThreadCpuTimeNs());
        words[6] = generation;
        append.add(words);
        t->tracingStackSent = true;
    }
    return static_cast<jlong>(reinterpret_cast<intptr_t>(t));
}

void recordMethodExit(JNIEnv* env, i32 methodId, jlong handle) {
    if (!tracingRuns()) return;
    ThreadInfo* t = handle >= 2 ? reinterpret_cast<ThreadInfo*>(static_cast<intptr_t>(handle)) : threadInfoOf(env, nullptr);
    if (t == nullptr || t->skipThread) return;
    t->pendingLine = 0;
    followEventGeneration(t);
    RecorderAppend append(t, 5, false);  // under ourLock while recordersMustLock is set
    if (!t->tracingStackSent) return;
    u32 words[5];
    words[0] = EVENT_METHOD_EXIT;
    words[1] = static_cast<u32>(methodId);
    putEventLong(words + 2, tracingTimeOf(methodId));
    words[4] = static_cast<u32>(t->seenEventGeneration);
    append.add(words);
}

void recordMethodLine(JNIEnv* env, i32 line) {
    if (!tracingRuns()) return;
    ThreadInfo* t = threadInfoOf(env, nullptr);
    if (t != nullptr && !t->skipThread) t->pendingLine = line & 0xFFFF;
}
