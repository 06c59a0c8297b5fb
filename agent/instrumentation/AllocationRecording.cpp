// Allocation recording: the sampling of small allocations, the call-tree
// node of an allocation, the pseudo method of the allocated class, the
// object's allocation record and event kind 13; and the native counting of
// object counting with JVMTI heap sampling.
#include "instrumentation/AllocationRecording.h"

#include <atomic>

#include "database/CountingSupport.h"
#include "database/DB.h"
#include "database/ThreadEventBuffer.h"
#include "database/ThreadInfo.h"
#include "database/ZFrameStorage.h"
#include "database/ZMethod.h"
#include "database/ZNodeTree.h"
#include "foundation/AgentLog.h"
#include "foundation/CriticalSection.h"
#include "foundation/Fatal.h"
#include "foundation/JavaGlobals.h"
#include "snapshots/ObjectEnumerator.h"
#include "state/JavaGlobals.h"
#include "state/Options.h"

namespace {

const char* const kUnit = "Instrumentation.cpp";
constexpr i32 kLineNullArgument = 731;
constexpr i32 kLineObjectSize = 789;
constexpr i32 kLineClassTag = 868;
constexpr i32 kStripeBytes = 32768;

i32 noStackTraceFrame = -1;

std::atomic<u32> allocStatsReused{0};
std::atomic<u32> allocStatsTotal{0};

bool allocStatsEnabled() {
    static const bool enabled = ourOptions.isDebugEnabled("alloc_stats");
    return enabled;
}

void countAllocStats(bool reused) {
    if (reused) allocStatsReused.fetch_add(1);
    const u32 total = allocStatsTotal.fetch_add(1) + 1;
    if (total % 10000 != 0) return;
    const u32 used = allocStatsReused.load();
    ZString line("alloc_stats: reused ");
    line.append(static_cast<long long>(used));
    line.append(" of ");
    line.append(static_cast<long long>(total));
    line.append(" (");
    line.append(static_cast<long long>(static_cast<u64>(used) * 100 / total));
    line.append("%)");
    logMessage(line);
}

// The id of the pseudo method "<<init>>" of the object's class, cached in
// the class's tag of allocationClassEnv.
i32 allocationMethodIdOf(JNIEnv* jni, jobject object, jclass klass, const char* location) {
    jclass cls = klass != nullptr ? klass : jni->GetObjectClass(object);
    jlong tag = 0;
    checkJvmtiError(allocationClassEnv->GetTag(cls, &tag), kUnit, kLineClassTag);
    i32 id = static_cast<i32>(tag);
    if (id == 0) {
        ScopedLock lock(&ourLock, location);
        ZString name;
        getClassName(name, cls, nullptr);
        id = getMethodId(name, ZString("<<init>>"), ZString("()"), ZString("void"));
        checkJvmtiError(allocationClassEnv->SetTag(cls, id), kUnit, kLineClassTag);
    }
    if (klass == nullptr) jni->DeleteLocalRef(cls);
    return id;
}

// Object counting with heap sampling: one more object of this class at the
// top frame's method (and line) in the thread's stripe.
void countObject(JNIEnv* jni, ThreadInfo* t, jobject object, jclass klass, i32 line) {
    ZNodeTree& tree = t->getCallTree();
    const i32 top = tree.topMethodId(jni);
    if (top <= 0) return;
    const i32 id = allocationMethodIdOf(jni, object, klass, "Instrumentation.cpp:763");
    // The record of id exists (made before its class was tagged) and its
    // class never changes: read like the method flags, without the lock.
    const MethodRecord* record = ourDb->methodTable->records.get(id, false);
    const i32 classNameId = record == nullptr ? 0 : __atomic_load_n(&record->classId, __ATOMIC_RELAXED);
    long long* counters = tree.allocationCounterAddress(static_cast<i32>(frameKey(tree, top, line)), classNameId);
    const i32 stripe = t->serial & (counterStripeCount() - 1);
    long long* counter = reinterpret_cast<long long*>(reinterpret_cast<char*>(counters) + stripe * kStripeBytes);
    __atomic_fetch_add(counter, 1, __ATOMIC_RELAXED);
}

// The small allocations of a thread are recorded every recordEach-th time;
// those of sizeLimit bytes or more always.
bool sampledOut(ThreadInfo* t, i64 size) {
    if (size >= allocationSizeLimit) return false;
    if (allocationRecordEach == 0) return true;
    if (t->allocationSampleCounter > 0) {
        t->allocationSampleCounter--;
        return true;
    }
    t->allocationSampleCounter = allocationRecordEach - 1;
    return false;
}

}  // namespace

i32 noStackTraceFrameId() {
    if (noStackTraceFrame == -1) {
        const i32 id = getMethodId(ZString(), ZString("<Stack trace could not be retrieved>"), ZString("()"), ZString(),
                                   ZString(), false);
        noStackTraceFrame = ZFrameStorage::childOf(0, static_cast<u32>(id));
    }
    return noStackTraceFrame;
}

i32 recordAllocation(JNIEnv* jni, jobject object, jclass klass, i64 size, i32 nodeHint, i32 allocationMethodId,
                     i32 line) {
    const u64 mode = statusWord & 0x6002;
    const bool counting = mode == 0x4002 && (capabilityWord & 0x40000) != 0;
    const bool sampled = mode == 0x2002;
    const bool exact = mode == 0x2;
    if (!counting && !sampled && !exact) return nodeHint;
    ThreadInfo* t = threadInfoOf(jni, nullptr);
    if (t == nullptr) t = unretrievedThreadInfo;
    if (t->skipThread) return nodeHint;
    jvmtiPhase phase = JVMTI_PHASE_DEAD;
    if (vmDead || mainEnv->GetPhase(&phase) != JVMTI_ERROR_NONE ||
        (phase != JVMTI_PHASE_LIVE && phase != JVMTI_PHASE_START)) {
        return 0;
    }
    // The pseudo records are shared by every thread without a record of its
    // own: their counters, call tree and buffer are used under ourLock.
    const bool shared = t == unretrievedThreadInfo || t == vmStartThreadInfo;
    ScopedLock sharedLock(shared ? &ourLock : nullptr, "Instrumentation.cpp:729");
    t->nativeAllocationCounter += 1;
    if (jni == nullptr || object == nullptr) {
        assertionFailed("assertion failed: value is NULL", kUnit, kLineNullArgument);
    }
    if (counting) {
        countObject(jni, t, object, klass, line);
        return 0;
    }
    if (size <= 0) {
        jlong measured = 0;
        checkJvmtiError(mainEnv->GetObjectSize(object, &measured), kUnit, kLineObjectSize);
        size = measured;
    }
    t->createdObjectSize += size;
    if (sampledOut(t, size)) return nodeHint;

    const bool mustLock = recordersMustLock.load() || shared;
    ScopedLock lock(mustLock ? &ourLock : nullptr, "Instrumentation.cpp:820");
    i32 result = nodeHint;
    ZNodeTree& tree = t->getCallTree();
    i32 base;
    if (phase == JVMTI_PHASE_START) {
        base = tree.jvmStartupNode();
    } else if (sampled) {
        base = t->lastSampledFrame;
    } else if ((capabilityWord & 0x40000) != 0) {
        base = tree.stackNodeWithLine(jni);
    } else {
        const bool reused = nodeHint > 0;
        if (reused) {
            base = nodeHint;
        } else {
            i32 innermostLine = 0;
            base = tree.stackNode(jni, &innermostLine);
            result = base;
        }
        if (allocStatsEnabled()) countAllocStats(reused);
        if (base > 0) base = tree.withLine(base, line);
    }
    const i32 id = allocationMethodId != 0 ? allocationMethodId
                                           : allocationMethodIdOf(jni, object, klass, "Instrumentation.cpp:885");
    i32 value;
    if (!sampled || phase == JVMTI_PHASE_START) {
        value = tree.childOf(base > 0 ? base : tree.noStackTraceNode(), static_cast<u32>(id));
    } else {
        ScopedLock frameLock(&ourLock, "Instrumentation.cpp:892");
        const i32 frame = base > 0 ? base : noStackTraceFrameId();
        value = -ZFrameStorage::childOf(frame, static_cast<u32>(id));
    }
    objectEnumerator->createObjectAllocator(object, t, value);
    RecorderAppend append(t, 4, mustLock);
    u32 words[4];
    words[0] = EVENT_ALLOCATION;
    putEventLong(words + 1, size);
    words[3] = static_cast<u32>(value);
    append.add(words);
    return result;
}

void JNICALL vmObjectAlloc(jvmtiEnv*, JNIEnv* jni, jthread, jobject object, jclass, jlong) {
    try {
        recordAllocation(jni, object, nullptr, 0, -1, 0, 0);
    } catch (...) {
        reportCaughtException(kUnit, 1000);
    }
}
