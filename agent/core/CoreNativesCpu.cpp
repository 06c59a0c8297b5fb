// CPU profiling control: starting and stopping sampling, tracing and call counting.
#include "core/CallbackNatives.h"
#include "core/CoreNativesBoundary.h"
#include "core/CpuProfiling.h"
#include "core/ExceptionEvents.h"
#include "core/TelemetryControl.h"
#include "database/Clear.h"
#include "database/CountingSupport.h"
#include "database/DB.h"
#include "database/Filter.h"
#include "database/JavaSampling.h"
#include "database/ThreadEventBuffer.h"
#include "database/ThreadInfo.h"
#include "database/Tracing.h"
#include "foundation/AgentLog.h"
#include "foundation/JavaGlobals.h"
#include "foundation/ScopedLock.h"
#include "foundation/UptimeClock.h"
#include "instrumentation/Instrumentation.h"
#include "instrumentation/ProbeRetransform.h"
#include "instrumentation/Probes.h"
#include "state/JavaGlobals.h"
#include "state/RecordersMustLock.h"

using namespace corenatives;

namespace {

// Starts and stops the three CPU recording kinds and keeps the shared state they run on: the kind
// bits in statusWord, the event generation and the events of Auto probes. A start request is
// validated, then handed to a worker that changes state under ourLock and does the Java calls and
// class retransformations after releasing it. Stopping follows the same pattern: flush the live
// threads and clear the bits under the lock, then retransform. Both directions read the kind from
// the same mode bits, so a recording is identified by statusWord alone.
constexpr i64 kSamplerBits = 0x60000;

enum CpuKind { KIND_SAMPLING, KIND_TRACING, KIND_COUNTING };

// Bits outside 0x100C are ignored, so this works on a requested mode and on the whole statusWord
// alike. 12 gives tracing, 4100 (0x1004) gives counting, and 0x20004 masks to 4 and gives
// sampling, which is also the fallback for every other value.
CpuKind kindOf(i64 mode) {
    if ((mode & 0x100C) == 0xC) return KIND_TRACING;
    if ((mode & 0x100C) == 0x1004) return KIND_COUNTING;
    return KIND_SAMPLING;
}

const char* kindName(CpuKind kind) {
    return kind == KIND_TRACING ? "CPU tracing" : kind == KIND_COUNTING ? "Call counting" : "CPU sampling";
}

// The kind's name inside "Cannot start ..." (call counting in lower case).
const char* kindNameInRefusal(CpuKind kind) {
    return kind == KIND_TRACING ? "CPU tracing" : kind == KIND_COUNTING ? "call counting" : "CPU sampling";
}

void assertWorker(bool condition, i32 line) {
    if (!condition) assertionFailed("assertion failed", kCoreNativesSource, line);
}

// Runs with ourLock free, because it calls into Java. When setupTracing returns false, only a
// warning is logged and tracing goes on without lines. The flag is set before retransformLmc runs.
void setUpTracing(JNIEnv* env) {
    requireOurLockFree(kCoreNativesSource, 480);
    logMessage("Setting up tracing...");
    auto core = static_cast<jclass>(coreClass);
    jmethodID setup = core == nullptr ? nullptr : env->GetStaticMethodID(core, "setupTracing", "()Z");
    if (setup == nullptr) assertionFailed("assertion failed: value is NULL", kCoreNativesSource, 482);
    tracingLinesAvailable = env->CallStaticBooleanMethod(core, setup) == JNI_TRUE;
    assertJni(env, kCoreNativesSource, 484);
    if (!tracingLinesAvailable) logMessage("warning: lines not available (no Unsafe)");
    retransformLmc(env);
}

// The frames of the new tracing run are charged without the cost of the
// clock readings (Tracing.h).
void useTracingClockCosts(const ClockReadCosts& costs) {
    tracingClockCosts = costs;
    ZString line("tracing clock reading costs: wall ");
    line.append(static_cast<long long>(costs.wallNs));
    line.append(" ns, thread CPU ");
    line.append(static_cast<long long>(costs.threadCpuNs));
    line.append(" ns");
    logMessage(line);
}

}  // namespace

// Sampler bits are accepted only together with sampling: 0x20004 reduces to 4 and passes, while
// 0x2000C is rejected because tracing and counting must match exactly.
bool isValidCpuMode(i64 mode) { return (mode & ~kSamplerBits) == 4 || mode == 12 || mode == 4100; }

// The result is written to error and returned as the same reference; an empty string means the
// recording started. Call it without ourLock, which it takes itself.
ZString& startCpuProfilingWorker(ZString& error, JNIEnv* env, i64 mode, const ZString* settings, ZString* detail) {
    assertWorker(env != nullptr, 437);
    assertWorker(isValidCpuMode(mode), 438);
    error = ZString();
    const CpuKind kind = kindOf(mode);
    if (kind == KIND_COUNTING && !ensureUnsafeCreated(env)) {
        error = ZString("call counting is not available in this JVM");
        return error;
    }
    // Measured here, before the lock, on the starting thread.
    const ClockReadCosts clockCosts = kind == KIND_TRACING ? measureClockReadCosts() : ClockReadCosts{};
    if (kind == KIND_SAMPLING) startSamplerThread(env);
    {
        ScopedLock lock(&ourLock, "CoreNatives:453");
        RecordersMustLock recorders;
        // Any running kind blocks a new start, even one of a different kind. The test is made
        // under the lock that also covers setting the bits, so two concurrent starts cannot both
        // pass.
        const u64 running = statusWord & 0x100C;
        if (running == 0x4 || running == 0xC || running == 0x1004) {
            error = ZString(running == 0x4   ? "CPU profiling (sampling) already started"
                            : running == 0xC ? "CPU profiling (tracing) already started"
                                             : "CPU profiling (call counting) already started");
            return error;
        }
        if (kind == KIND_SAMPLING) {
            // Done before the clearing below, so a failure here returns with the old recording's
            // data and statusWord still in place.
            error = restartSampling(samplers, env, mode & kSamplerBits, settings);
            if (error.length > 0) return error;
        }
        clearCpuProfilingData(lock);
        if (kind == KIND_TRACING) useTracingClockCosts(clockCosts);
        clearAutoProbeEvents();
        // The sampler bits are stripped here and for statusWord: mode 0x20004 sets only 0x4. The
        // full value survives in cpuProfilingMode.
        const ZString applied = applyCpuProfilingSettings(static_cast<u64>(mode & ~kSamplerBits), settings);
        if (detail != nullptr) *detail = applied;
        statusWord |= static_cast<u64>(mode & ~kSamplerBits);
        updateExceptionEvents(lock);  // tracing needs them: an exception resends the thread's stack
        cpuProfilingMode = mode;
        eventGeneration += 1;
    }
    // From here on ourLock is released, which setUpTracing demands, and statusWord already carries
    // the new kind.
    if (kind == KIND_TRACING) setUpTracing(env);
    if (kind != KIND_SAMPLING) installCallbackClass(env);
    if (isCpuSamplingOrTracingActive()) retransformAutoProbes(env);
    if (kind != KIND_SAMPLING) retransformClassesLoadedBeforeAttach(env);
    return error;
}

// Reads topProbes, so the caller holds ourLock. Only probes whose mode is 2 lose their events; the
// others keep theirs. The log line is written even if nothing was cleared.
void clearAutoProbeEvents() {
    ZString cleared;
    for (i32 i = 0; i < topProbes.size; i++) {
        TopProbe* probe = topProbes.get(i);
        if (probe == nullptr) assertionFailed("assertion failed: value is NULL", kCoreNativesSource, 392);
        if (probe->mode == 2) cleared.append(DB::clearEventTablesWithDescendants(probe->eventTableIds));
    }
    logMessage(ZString("Events from Auto probes cleared:\n") + cleared);
}

void retransformAutoProbes(JNIEnv* env) {
    // The registration lock keeps the descriptors while their classes are
    // retransformed; the top probes are read under ourLock, under which
    // event tables add to them, and the retransformation runs without it.
    ScopedLock registration(&probeRegistrationLock, "CoreNatives:409");
    ZVector<ProbeDescriptor*> descriptors;
    addAutoProbeDescriptors(descriptors);
    if (descriptors.size == 0) {
        logMessage("No probes with activity mode 'Auto' found - nothing to retransform");
        return;
    }
    ZString result;
    retransformProbes(&result, env, &descriptors);
    if (result.length > 0) logMessage(result);
}

extern "C" {

// Acts only while tracing runs. Resetting tracingStackSent marks the current thread's stack as not
// yet sent; a thread without a ThreadInfo is left alone.
JNIEXPORT void JNICALL Java_com_zorvane_runtime_Callback_onUncaughtException(JNIEnv* env, jclass) {
    guarded(env, 64, [&] {
        if ((statusWord & 0x100C) != 0xC) return;
        ThreadInfo* self = threadInfoOf(env, nullptr);
        if (self == nullptr) return;
        self->pendingLine = 0;
        self->tracingStackSent = false;
    });
}

// Returns null on success and a readable message on refusal. Null is also the neutral value when
// the agent is absent or the boundary caught a failure, so null alone does not prove that a
// recording started.
JNIEXPORT jstring JNICALL Java_com_zorvane_runtime_Callback_startCpuProfiling(JNIEnv* env, jclass, jlong mode, jstring settings) {
    return withAgent<jstring>(env, 80, nullptr, [&]() -> jstring {
        // Checked before the worker, which asserts the same condition, so a bad mode becomes a
        // message instead of an assertion.
        if (!isValidCpuMode(mode)) {
            ZString text("Invalid mode: ");
            text.append(static_cast<long long>(mode));
            return newStringUtf(env, text);
        }
        const CpuKind kind = kindOf(mode);
        // Bit 0x40 gates tracing and counting only; sampling can start without it.
        if (kind != KIND_SAMPLING && (capabilityWord & 0x40) == 0) {
            return newStringUtf(env, ZString(kindName(kind)) +
                                         " was disabled with startup option 'disabletracing' or 'disableall'");
        }
        ZString text;
        if (settings != nullptr) text = jstringToUtf(env, settings);
        ZString error;
        ZString detail;
        // Absent settings are passed on as a null pointer, which keeps them distinct from an empty
        // string.
        startCpuProfilingWorker(error, env, mode, settings != nullptr ? &text : nullptr, &detail);
        if (error.length > 0) {
            const ZString cannot = ZString("Cannot start ") + kindNameInRefusal(kind);
            logProfilerMessage(env, cannot, error);
            return newStringUtf(env, cannot + ": " + error);
        }
        logProfilerMessage(env, ZString(kindName(kind)) + " started", detail);
        return nullptr;
    });
}

JNIEXPORT void JNICALL Java_com_zorvane_runtime_Callback_stopCpuProfiling(JNIEnv* env, jclass, jboolean report) {
    withAgent(env, 85, [&] {
        CpuKind kind;
        bool wasSamplingOrTracing;
        {
            ScopedLock lock(&ourLock, "CoreNatives:579");
            RecordersMustLock recorders;
            // Bit 0x4 is part of all three kinds (0x4, 0xC, 0x1004), so this one test covers them.
            // With nothing running, the call ends silently, without a report.
            if ((statusWord & 0x4) == 0) return;
            cpuProfilingStopNs = agentUptimeClock.elapsedNs();
            forEachLiveThread([&](ThreadInfo* t) {
                // Pending events are processed while the thread's frames still exist; only then
                // are the frames popped and the per-thread tracing state reset.
                processEvents(t, lock);
                popAllFrames(t);
                t->tracingFrame = -1;
                t->lastExceptionObjectId = 0;
                t->lastExceptionRecord = 0;
            });
            // Both values are taken before the bits are cleared, since the kind can no longer be
            // derived afterwards and the steps after the lock need it.
            kind = kindOf(static_cast<i64>(statusWord));
            wasSamplingOrTracing = isCpuSamplingOrTracingActive();
            // Stopping tracing also clears 0x8000; the other kinds leave that bit as it is.
            statusWord &= kind == KIND_TRACING ? ~static_cast<u64>(0x900C) : ~static_cast<u64>(0x100C);
            updateExceptionEvents(lock);
            eventGeneration += 1;
            // Sampling goes on only if 0x2000 and 0x2 are set and 0x4000 is not: 0x2002 keeps it
            // running, while 0x6002 or 0x2 stops it.
            if ((statusWord & 0x6002) != 0x2002) stopSampling(samplers);
        }
        // These steps run after the lock is released and the bits are cleared, so they see the
        // stopped state.
        if (kind != KIND_SAMPLING) installCallbackClass(env);
        if (kind == KIND_TRACING) retransformLmc(env);
        if (wasSamplingOrTracing) retransformAutoProbes(env);
        if (report) logProfilerMessage(env, ZString(kindName(kind)) + " stopped", ZString());
    });
}

}  // extern "C"
