// CPU tracing's replay: the per-thread stack of start times beside the
// thread's path in the frame tree, inclusive times and invocation counts
// per (thread, frame), and adaptive tracing, which excludes short and very
// frequent methods (and what they call) from tracing. Runs under ourLock.
#include "database/Tracing.h"

#include <algorithm>
#include <cstdio>

#include "database/CodePointStorage.h"
#include "database/DB.h"
#include "database/EventReplay.h"
#include "database/Filter.h"  // allMethodsWallTime: the wall-clock frames of tracing
#include "database/ThreadEventBuffer.h"
#include "database/ThreadInfo.h"
#include "database/TracingSettings.h"
#include "database/ZFrameStorage.h"
#include "database/ZMethod.h"
#include "foundation/AgentLog.h"
#include "foundation/Fatal.h"
#include "foundation/UptimeClock.h"
#include "foundation/WinTime.h"
#include "state/JavaGlobals.h"
#include "state/Options.h"

ClockReadCosts tracingClockCosts;
ZVector<int>& adaptiveInvocationCounts = *new ZVector<int>(1000000);
ZVector<long long>& adaptiveTotalTimes = *new ZVector<long long>(1000000);
u32 timeJumpWarnings = 0;

namespace {

const char* const kUnit = "Tracing";
constexpr i32 kSaturated = 0x7FFFFFFF;
constexpr i32 kTestPeriod = 32768;
constexpr u32 kMaxTimeJumpWarnings = 10;

bool tracingDebug() {
    static const bool enabled = ourOptions.isDebugEnabled("tracing");
    return enabled;
}

bool tracingMode() { return (statusWord & 0x100C) == 0xC; }

void requireThread(ThreadInfo* thread, i32 line) {
    if (thread == nullptr) assertionFailed("assertion failed: value is NULL", kUnit, line);
}

MethodRecord* methodRecord(i32 methodId) { return ourDb->methodTable->record(methodId, true); }

// The children that entries found last, by (parent frame, frame key): most
// entries repeat a recent call, and frames never go away.
struct ChildEntry {
    i32 parent;
    u32 key;
    i32 frame;  // 0: empty
};
constexpr i32 kChildCacheBits = 14;
ChildEntry childCache[1 << kChildCacheBits];

i32 childFrameOf(i32 parent, i32 methodId, i32 line) {
    const u32 key = codePointOf(methodId, line);
    const u64 mixed = (static_cast<u64>(static_cast<u32>(parent)) * 0x9E3779B97F4A7C15ull) ^ (key * 0xC2B2AE3Dull);
    ChildEntry& e = childCache[(mixed >> 20) & ((1u << kChildCacheBits) - 1)];
    if (e.frame != 0 && e.parent == parent && e.key == key) return e.frame;
    const i32 frame = ZFrameStorage::childOf(parent, key);
    e = ChildEntry{parent, key, frame};
    return frame;
}

i32 parentOf(i32 frame) { return ourDb->frameTable->record(frame, true)->parent; }

bool isWallClockMethod(i32 methodId) {
    return allMethodsWallTime || (methodRecord(methodId)->flags & METHOD_WALL_TIME) != 0;
}

bool isWallClockFrame(i32 frame) { return allMethodsWallTime || isWallClockMethod(methodOfFrame(frame)); }

void addTime(ThreadInfo* thread, i32 frame, i64 elapsed) {
    CpuProfilingRecord& r = thread->cpuRecordOf(frame);
    r.timeNs += elapsed;
    r.stamp = ourDb->generation;
}

void countInvocation(ThreadInfo* thread, i32 frame) {
    CpuProfilingRecord& r = thread->cpuRecordOf(frame);
    r.count += 1;
    r.stamp = ourDb->generation;
}

// A replayed event of the thread read a clock: wall (the tracing clock) or
// the thread's CPU clock.
void countClockRead(ThreadInfo* thread, bool wall) {
    thread->clockReadCostNs += wall ? tracingClockCosts.wallNs : tracingClockCosts.threadCpuNs;
}

void pushStart(ThreadInfo* thread, i64 time) {
    thread->timeStack->add(TracingStart{time, thread->clockReadCostNs, 0});
}

// The time of an open frame from its start to end, without the clock
// readings made in between (kind: as for elapsedOrZero).
i64 elapsedSince(ThreadInfo* thread, const TracingStart& start, i64 end, i32 kind) {
    const i64 elapsed = elapsedOrZero(end, start.timeNs, kind);
    const i64 readings = thread->clockReadCostNs - start.clockReadCostNs;
    return elapsed > readings ? elapsed - readings : 0;
}

// Closes the innermost open frame f (the top of the time stack) at end, by
// f's clock: f is charged its time, never less than what the frames it
// called were charged meanwhile (the readings' cost is an estimate), and
// its caller learns what f was charged. Returns the charge.
i64 closeFrame(ThreadInfo* thread, i32 f, i64 end, i32 kind) {
    ZVector<TracingStart>& stack = *thread->timeStack;
    const TracingStart start = stack.pop();
    const i64 charged = std::max(elapsedSince(thread, start, end, kind), start.childrenNs);
    addTime(thread, f, charged);
    const i32 caller = parentOf(f);
    if (stack.size > 0 && caller > 0 && isWallClockFrame(caller) == isWallClockFrame(f)) {
        stack[stack.size - 1].childrenNs += charged;
    }
    return charged;
}

// Closes the innermost open frame f at the clock of f among these times.
void closeFrameAt(ThreadInfo* thread, i32 f, i64 wallNs, i64 cpuNs) {
    if (isWallClockFrame(f)) {
        closeFrame(thread, f, wallNs, 3);
    } else {
        closeFrame(thread, f, cpuNs, 2);
    }
}

ZString withNumbers(const char* text, i64 a) {
    ZString s(text);
    s.append(static_cast<long long>(a));
    return s;
}

void logStale(const char* what, i32 methodId, i32 generation) {
    ZString line = withNumbers(what, methodId);
    line.append(" event_gen: ");
    line.append(generation);
    line.append(" current: ");
    line.append(eventGeneration);
    logMessage(line);
}

// Pushes a start time for every frame from the tracing frame up to the
// root, outermost first.
void pushStartTimes(ThreadInfo* thread, i64 wallNs, i64 cpuNs, i32 emptyLine) {
    if (!(thread->timeStack->size == 0)) assertionFailed("assertion failed", kUnit, emptyLine);
    ZVector<TracingStart>& stack = *thread->timeStack;
    for (i32 f = thread->tracingFrame; f > 0; f = parentOf(f)) pushStart(thread, isWallClockFrame(f) ? wallNs : cpuNs);
    for (i32 i = 0, j = stack.size - 1; i < j; i++, j--) {
        const TracingStart t = stack[i];
        stack[i] = stack[j];
        stack[j] = t;
    }
}

// The frames from frame up to the root, innermost first.
void pathOf(i32 frame, ZVector<i32, 64>& path) {
    for (i32 f = frame; f > 0; f = parentOf(f)) path.add(f);
}

// A stack sent again while the thread's frames are open (an exception
// unsent the stack: the frames it left report no exit): the open frames
// that the stack no longer holds are closed at its times, those it still
// holds stay open from their own starts, and the frames below them are
// opened. The stack's innermost frame is the method being entered, a new
// frame even where an open frame has its place. False, with nothing
// changed, when the thread's time stack does not match its open frames.
bool followSentStack(ThreadInfo* thread, i32 frame, i64 wallNs, i64 cpuNs) {
    if (thread->tracingFrame == -1 || !tracingMode()) return false;
    ZVector<i32, 64> open;
    pathOf(thread->tracingFrame, open);
    if (open.size != thread->timeStack->size) return false;
    ZVector<i32, 64> sent;
    if (frame > 0) pathOf(parentOf(frame), sent);
    i32 kept = 0;
    while (kept < open.size && kept < sent.size && open[open.size - 1 - kept] == sent[sent.size - 1 - kept]) kept++;
    for (i32 i = 0; i < open.size - kept; i++) closeFrameAt(thread, open[i], wallNs, cpuNs);
    for (i32 i = sent.size - 1 - kept; i >= 0; i--) pushStart(thread, isWallClockFrame(sent[i]) ? wallNs : cpuNs);
    if (frame > 0) pushStart(thread, isWallClockFrame(frame) ? wallNs : cpuNs);
    thread->tracingFrame = frame;
    return true;
}

// m is excluded: every method that appeared below it in the frame tree
// (recursive occurrences of m aside) is excluded too, except the methods
// that are never excluded.
void excludeCallees(DB* db, i32 methodId) {
    ZVector<int> pending;
    const i32 capacity = db->frameTable->records.capacity;
    for (i32 f = 1; f < capacity; f++) {
        const FrameRecord* r = db->frameTable->records.get(f, false);
        if (r != nullptr && methodOfFrameKey(r->key) == methodId && !ZFrameStorage::isMethodOnPath(f)) pending.add(f);
    }
    while (pending.size > 0) {
        const i32 g = pending.pop();
        const i32 callee = methodOfFrame(g);
        MethodRecord* r = methodRecord(callee);
        if ((r->flags & (METHOD_ADAPTIVE_EXCLUDED | METHOD_NEVER_EXCLUDED)) == 0) {
            if (tracingDebug()) logMessage(ZString("adaptive_filter: (exclude callee) ") + ZFrameStorage::methodText(callee));
            r->flags |= METHOD_ADAPTIVE_EXCLUDED | METHOD_CALLER_EXCLUDED;
            r->stamp = db->generation;
        }
        for (i32 c = db->frameTable->record(g, true)->firstChild; c >= 0; c = db->frameTable->record(c, true)->nextSibling) {
            pending.add(c);
        }
    }
}

// The adaptive filter after a traced invocation of m that took elapsed ns.
void adaptiveFilter(i32 methodId, i64 elapsed) {
    if (methodId < 0) return;
    if (adaptiveInvocationCounts.size <= methodId) adaptiveInvocationCounts.ensureIndex(methodId);
    if (adaptiveTotalTimes.size <= methodId) adaptiveTotalTimes.ensureIndex(methodId);
    i32& count = adaptiveInvocationCounts[methodId];
    if (count == kSaturated) return;
    count += 1;
    const i32 c = count;
    const i64 total = (adaptiveTotalTimes[methodId] += elapsed);
    const i64 beyond = static_cast<i64>(c) - tracingSettings.minInvocationCount;
    if (beyond < 0 || beyond % kTestPeriod != 0) return;
    const i64 average = total / c;
    if (average >= tracingSettings.maxAverageTimeNs) return;
    const i64 tracingTime = agentUptimeClock.elapsedNs() - cpuProfilingStartNs;
    if (tracingTime <= 0) {
        logMessage(withNumbers("adaptive_filter: warning: tracingTimeNs=", tracingTime));
        return;
    }
    const double percent = static_cast<double>(total) / static_cast<double>(tracingTime) * 100.0;
    if (tracingSettings.minTimePercent >= percent) return;
    DB* db = ourDb;
    MethodRecord* r = methodRecord(methodId);
    if ((r->flags & METHOD_NEVER_EXCLUDED) != 0) return;
    if ((r->flags & METHOD_ADAPTIVE_EXCLUDED) != 0) {
        if (tracingDebug()) logMessage(ZString("adaptive_filter: (already excluded) ") + ZFrameStorage::methodText(methodId));
        return;
    }
    if (tracingDebug()) {
        char share[64];
        std::snprintf(share, sizeof(share), "%.3f", percent);
        ZString line = ZString("adaptive_filter: ") + ZFrameStorage::methodText(methodId) + "\n  cnt=";
        line.append(c);
        line.append(" avg_ns=");
        line.append(static_cast<long long>(average));
        line.append(" time_ns=");
        line.append(static_cast<long long>(total));
        line.append(" (");
        line.append(share);
        line.append("% at tracing_time_ms=");
        line.append(static_cast<long long>(tracingTime / 1000000));
        line.append(")");
        logMessage(line);
    }
    r->flags |= METHOD_ADAPTIVE_EXCLUDED;
    r->stamp = db->generation;
    excludeCallees(db, methodId);
}

}  // namespace

i64 elapsedOrZero(i64 end, i64 start, i32 kind) {
    const i64 elapsed = end - start;
    if (elapsed >= 0) return elapsed;
    if (timeJumpWarnings < kMaxTimeJumpWarnings) {
        timeJumpWarnings++;
        ZString line("warning: tracing time jump: (");
        line.append(kind);
        line.append("): ");
        line.append(static_cast<long long>(end));
        line.append(" ");
        line.append(static_cast<long long>(start));
        logMessage(line);
    }
    return 0;
}

void resetAdaptiveTracing() {
    adaptiveInvocationCounts.size = 0;
    adaptiveTotalTimes.size = 0;
}

void setTracingStack(ThreadInfo* thread, ScopedLock&, i32 node, i64 wallNs, i64 cpuNs, i32 generation) {
    countClockRead(thread, true);
    countClockRead(thread, false);
    const i32 frame = globalFrameOfNode(thread, node);
    if (generation != eventGeneration || !followSentStack(thread, frame, wallNs, cpuNs)) {
        thread->resetTracingState();
        thread->tracingFrame = frame;
        pushStackStartTimesAt(thread, wallNs, cpuNs);
    }
    if (generation == eventGeneration && thread->tracingFrame > 0) countInvocation(thread, thread->tracingFrame);
}

void processMethodEnter(ThreadInfo* thread, i32 methodId, i64 time, i32 generation, i32 line) {
    countClockRead(thread, isWallClockMethod(methodId));
    if (generation != eventGeneration) {
        thread->resetTracingState();
        logStale("warning: p_m_enter: 1: ", methodId, generation);
        return;
    }
    if (thread->tracingFrame == -1) {
        thread->resetTracingState();
        if (tracingDebug()) logMessage(withNumbers("warning: p_m_enter: 2: ", methodId));
        return;
    }
    const i32 frame = childFrameOf(thread->tracingFrame, methodId, line);
    pushStart(thread, time);
    thread->tracingFrame = frame;
    countInvocation(thread, frame);
}

void processMethodExit(ThreadInfo* thread, i32 methodId, i64 time, i32 generation) {
    countClockRead(thread, isWallClockMethod(methodId));
    if (generation != eventGeneration) {
        thread->resetTracingState();
        logStale("warning: p_m_exit: 1: ", methodId, generation);
        return;
    }
    if (thread->tracingFrame == -1) {
        thread->resetTracingState();
        if (tracingDebug()) logMessage(withNumbers("warning: p_m_exit: 2: ", methodId));
        return;
    }
    i32 f = thread->tracingFrame;
    for (i32 top = f > 0 ? methodOfFrame(f) : 0; top != methodId; top = methodOfFrame(f)) {
        if (f < 1 || (methodRecord(top)->flags & METHOD_ADAPTIVE_EXCLUDED) == 0) {
            popAllFrames(thread);
            thread->resetTracingState();
            logMessage(withNumbers("warning: p_m_exit: 3_2: ", methodId) + withNumbers(" expected: ", top));
            return;
        }
        if (tracingDebug()) {
            logMessage(withNumbers("p_m_exit: 3: ", methodId) + withNumbers(" skipping excluded: ", top));
        }
        thread->timeStack->pop();
        f = parentOf(f);
        thread->tracingFrame = f;
        if (f < 1 || (thread->timeStack->size == 0)) {
            thread->resetTracingState();
            logMessage(withNumbers("warning: p_m_exit: 3_1: ", methodId) + withNumbers(" _frame=", f) + " size1=0");
            return;
        }
    }
    thread->tracingFrame = parentOf(f);
    if ((thread->timeStack->size == 0)) {
        thread->resetTracingState();
        logMessage(withNumbers("warning: p_m_exit: 4: ", methodId) + withNumbers(" ", f) + "->-1 name=" + thread->name);
        return;
    }
    requireDb(kUnit, 107);
    const i64 elapsed = closeFrame(thread, f, time, 1);
    if (tracingSettings.adaptive) adaptiveFilter(methodId, elapsed);
}

void popAllFrames(ThreadInfo* thread) {
    if (!tracingMode()) return;
    requireThread(thread, 35);
    if (thread->tracingFrame == -1) return;
    const i64 cpuNow = thread->cpuTimeNs();
    const i64 wallNow = getTimeNsForTracing();
    requireDb(kUnit, 46);
    for (i32 f = thread->tracingFrame; f > 0; f = parentOf(f)) {
        if ((thread->timeStack->size == 0)) assertionFailed("assertion failed", kUnit, 51);
        closeFrameAt(thread, f, wallNow, cpuNow);
    }
    if (!(thread->timeStack->size == 0)) assertionFailed("assertion failed", kUnit, 70);
}

void pushStackStartTimes(ThreadInfo* thread) {
    if (!tracingMode()) return;
    requireThread(thread, 79);
    if (thread->tracingFrame == -1) return;
    pushStartTimes(thread, getTimeNsForTracing(), thread->cpuTimeNs(), 87);
}

void pushStackStartTimesAt(ThreadInfo* thread, i64 wallNs, i64 cpuNs) {
    if (!tracingMode()) return;
    requireThread(thread, 104);
    if (thread->tracingFrame == -1) return;
    pushStartTimes(thread, wallNs, cpuNs, 112);
}

TracingFramesClosed::TracingFramesClosed(ScopedLock& lock, bool close) : close(close) {
    forEachLiveThread([&](ThreadInfo* t) {
        processEvents(t, lock);
        if (close) popAllFrames(t);
    });
}

TracingFramesClosed::~TracingFramesClosed() {
    if (!close) return;
    try {
        forEachLiveThread([](ThreadInfo* t) { pushStackStartTimes(t); });
    } catch (...) {
        // Already logged as the fatal error it is; the caller ends anyway.
    }
}
