// Allocation, monitor, exception and stack telemetry control, and the mode words.
#include <algorithm>

#include "core/CallbackNatives.h"
#include "core/CoreNativesBoundary.h"
#include "core/ExceptionEvents.h"
#include "core/TelemetryControl.h"
#include "database/Clear.h"
#include "database/CountingSupport.h"
#include "database/JavaSampling.h"
#include "database/Monitors.h"
#include "database/ThreadInfo.h"
#include "foundation/AgentLog.h"
#include "foundation/JavaGlobals.h"
#include "foundation/ScopedLock.h"
#include "foundation/UptimeClock.h"
#include "foundation/WinTime.h"
#include "instrumentation/Instrumentation.h"
#include "instrumentation/RetransformExclusion.h"
#include "snapshots/ObjectEnumerator.h"
#include "state/JavaGlobals.h"
#include "state/Options.h"

using namespace corenatives;

namespace {

// These natives start and stop allocation recording, monitor and exception profiling and stack
// telemetry. Each mode is a set of bits in statusWord, changed under ourLock together with the
// JVMTI events or thread fields that belong to it. Messages, class retransformation and the forced
// garbage collection come after the lock is released. Starting allocation recording takes the most
// steps: it checks its arguments, clears old data, sets the mode and enables events, and then
// either retransforms early classes or, at interval 0, retires the allocation buffers.
void setEvent(jvmtiEventMode mode, jvmtiEvent event, i32 line) {
    // The null thread switches the event for all threads.
    checkJvmtiError(mainEnv->SetEventNotificationMode(mode, event, nullptr), kCoreNativesSource, line);
}

// The four monitor events, each reported at its own line from firstLine on.
void setMonitorEvents(jvmtiEventMode mode, i32 firstLine) {
    // The order fixes the reported lines: with firstLine 850 an error for the third event, the
    // wait, is reported at 852.
    const jvmtiEvent events[] = {JVMTI_EVENT_MONITOR_CONTENDED_ENTER, JVMTI_EVENT_MONITOR_CONTENDED_ENTERED,
                                 JVMTI_EVENT_MONITOR_WAIT, JVMTI_EVENT_MONITOR_WAITED};
    for (i32 i = 0; i < 4; i++) setEvent(mode, events[i], firstLine + i);
}

void requireJvmtiAndJni(JNIEnv* env, i32 line) {
    if (mainEnv == nullptr || env == nullptr) assertionFailed("assertion failed: value is NULL", kCoreNativesSource, line);
}

jstring startMonitorProfiling(JNIEnv* env) {
    bool started = false;
    {
        ScopedLock lock(&ourLock, "CoreNatives:830");
        // Test and set happen under one hold of the lock, so of two simultaneous starts only one
        // succeeds.
        if ((statusWord & 0x80) == 0) {
            requireJvmtiAndJni(env, 840);
            // Old data goes before the events are enabled, so nothing recorded by the new run is
            // cleared.
            clearMonitorProfilingData(lock);
            readMonitorSwitches();
            statusWord |= 0x80;
            setMonitorEvents(JVMTI_ENABLE, 850);
            started = true;
        }
    }
    if (!started) {
        logProfilerMessage(env, "Cannot start monitor profiling", "Already started");
        // The caller gets the refusal as text; a successful start returns null.
        return newStringUtf(env, ZString("Cannot start monitor profiling") + ": " + "Already started");
    }
    logProfilerMessage(env, "Monitor profiling started", ZString());
    return nullptr;
}

void stopMonitorProfiling(JNIEnv* env) {
    {
        ScopedLock lock(&ourLock, "CoreNatives:868");
        // Stopping what does not run returns without a message and leaves the earlier stop time as
        // it is.
        if ((statusWord & 0x80) == 0) return;
        requireJvmtiAndJni(env, 870);
        setMonitorEvents(JVMTI_DISABLE, 872);
        statusWord &= ~static_cast<u64>(0x80);
        monitorProfilingStopNs = getTimeNs();
    }
    logProfilerMessage(env, "Monitor profiling stopped", ZString());
}

// Sets or clears a status bit under ourLock; the message only when the bit
// changed. Exception telemetry also switches the exception events.
void switchStatusBit(JNIEnv* env, u64 bit, bool on, const char* location, const char* message) {
    bool changed;
    {
        ScopedLock lock(&ourLock, location);
        const u64 before = statusWord;
        statusWord = on ? before | bit : before & ~bit;
        changed = statusWord != before;
        // Called after statusWord has its new value, and also when the bit did not change.
        if (bit == 0x400) updateExceptionEvents(lock);
    }
    if (changed) logProfilerMessage(env, message, ZString());
}

void stopStackTelemetry(JNIEnv* env) {
    bool changed;
    {
        ScopedLock lock(&ourLock, "CoreNatives:913");
        changed = (statusWord & 0x200) != 0;
        statusWord &= ~static_cast<u64>(0x200);
        // The reset values keep frozenThreads from reporting activity left over from before the
        // stop. It happens even when the bit was already clear.
        forEachLiveThread([](ThreadInfo* t) {
            t->activityFrame = -1;
            t->activityCpuNs = -1;
            t->activityUptimeNs = -1;
        });
    }
    if (changed) logProfilerMessage(env, "Stack telemetry stopped", ZString());
}

// The JVM samples a thread's allocation when the thread takes a new
// allocation buffer or reaches the end that sampling set in its buffer; the
// buffers filled while the event was off have no such end. One collection
// retires them all, so that every thread's next allocation is sampled. Runs
// without ourLock: the collection waits for a safepoint, which threads that
// wait for the lock in an allocation event would hold up.
void retireAllocationBuffers() {
    logMessage("heap_sampling: garbage collection, so that every thread's next allocation is sampled");
    const jvmtiError error = mainEnv->ForceGarbageCollection();
    // A failed collection is only logged; the recording that has just started goes on.
    if (error != JVMTI_ERROR_NONE) {
        logMessage(ZString("warning: heap_sampling: garbage collection failed: ") + describeJvmtiError(mainEnv, error));
    }
}

const char* allocationModeName(u64 mode) {
    // Expects the bits under 0x6002 of a running mode; a plain 2 falls through to the last name.
    if (mode == 0x4002) return "object counting";
    if (mode == 0x2002) return "sampled stacks";
    return "exact stacks";
}

jstring startAllocationRecording(JNIEnv* env, jint recordEach, jint sizeLimit, jlong mode) {
    // Subtracting 2 leaves only bits of 0x6000 for a good mode: 2 gives 0, 0x2002 gives 0x2000 and
    // 0x4002 gives 0x4000. Mode 3 leaves 1 and mode 0 becomes -2, so both fail. 0x6002 would pass
    // the mask and is refused by name, as it asks for sampling and counting at once.
    if ((static_cast<u64>(mode - 2) & ~static_cast<u64>(0x6000)) != 0 || mode == 0x6002) {
        return newStringUtf(env, withNumber("Bad mode: ", mode));
    }
    // One of the two capability bits is enough; 0x40000 also selects heap sampling further down.
    if ((capabilityWord & 0x40000) == 0 && (capabilityWord & 0x100) == 0) {
        return newStringUtf(env, "Object allocation recording disabled with startup option 'disablealloc' or 'disableall'");
    }
    const u64 kind = static_cast<u64>(mode) & 0x6002;
    const bool sampled = kind == 0x2002;
    const bool counting = kind == 0x4002;
    if (counting && !ensureUnsafeCreated(env)) {
        const char* reason = "object counting is not available in this JVM";
        logProfilerMessage(env, "Cannot start allocation recording", reason);
        return newStringUtf(env, ZString("Cannot start allocation recording: ") + reason);
    }
    // Object counting does not use the two limits, so their values are not checked for it.
    if (!counting && recordEach < 0) {
        return newStringUtf(env, withNumber("Incorrect value passed for 'recordEach': ", recordEach));
    }
    if (!counting && sizeLimit < 0) {
        return newStringUtf(env, withNumber("Incorrect value passed for 'sizeLimit': ", sizeLimit));
    }
    const bool heapSampling = (capabilityWord & 0x40000) != 0;
    if (sampled) startSamplerThread(env);
    ZString refusal;
    {
        ScopedLock lock(&ourLock, "CoreNatives:228");
        const u64 running = statusWord & 0x6002;
        // A running recording is never replaced, whatever mode is asked for. The refusal is only
        // noted here and reported once the lock is free.
        if (running == 2 || running == 0x4002 || running == 0x2002) {
            refusal = ZString("already started (") + allocationModeName(running) + ")";
        } else {
            if (sampled) ensureSamplerRunning(samplers, env);
            allocationRecordingEverStarted = true;
            clearAllocationRecordingData(lock);
            // Counting leaves the limits of an earlier recording in place, and the two settings
            // getters go on returning them.
            if (!counting) {
                allocationRecordEach = recordEach;
                allocationSizeLimit = sizeLimit;
            }
            // The mode is set before the event is enabled, so the first event already finds it.
            statusWord |= static_cast<u64>(mode);
            allocationRecordingMode = static_cast<u32>(mode);
            if (sampled) forEachLiveThread([](ThreadInfo* t) { t->lastSampledFrame = -1; });
            // Heap sampling delivers its event in each mode, counting included. Without it the VM
            // allocation event is enabled for the two stack modes only.
            if (heapSampling) {
                checkJvmtiError(mainEnv->SetHeapSamplingInterval(heapSamplingInterval()), kCoreNativesSource, 305);
                setEvent(JVMTI_ENABLE, JVMTI_EVENT_SAMPLED_OBJECT_ALLOC, 306);
            } else if (!counting) {
                setEvent(JVMTI_ENABLE, JVMTI_EVENT_VM_OBJECT_ALLOC, 309);
            }
        }
    }
    if (refusal.length > 0) {
        logProfilerMessage(env, "Cannot start allocation recording", refusal);
        return newStringUtf(env, ZString("Cannot start allocation recording: ") + refusal);
    }
    // Done after the lock is released, because retransformClassesLoadedBeforeAttach insists that
    // ourLock is free.
    if (!heapSampling) {
        installCallbackClass(env);
        retransformClassesLoadedBeforeAttach(env);
    } else if (heapSamplingInterval() == 0) {
        retireAllocationBuffers();
    }
    ZString detail;
    if (!counting) detail = withNumber("recordEach=", recordEach) + withNumber(" sizeLimit=", sizeLimit);
    logProfilerMessage(env, ZString("Allocation recording started (") + allocationModeName(kind) + ")", detail);
    return nullptr;
}

void stopAllocationRecording(JNIEnv* env) {
    u64 mode;
    const bool heapSampling = (capabilityWord & 0x40000) != 0;
    {
        ScopedLock lock(&ourLock, "CoreNatives:332");
        // Kept before the bits are cleared, since the choice of event and the message below still
        // need it.
        mode = statusWord & 0x6002;
        if (mode == 0) return;
        allocationRecordingStopNs = agentUptimeClock.elapsedNs();
        statusWord &= ~static_cast<u64>(0x6002);
        // Sampling goes on only if bit 0x4 is set while 0x8 and 0x1000 are clear: a masked status
        // of 4 keeps it, 0xC or 0 stops it.
        if ((statusWord & 0x100C) != 4) stopSampling(samplers);
        // Mirrors the start, so exactly the event enabled there is switched off again.
        if (heapSampling) {
            setEvent(JVMTI_DISABLE, JVMTI_EVENT_SAMPLED_OBJECT_ALLOC, 345);
        } else if (mode != 0x4002) {
            setEvent(JVMTI_DISABLE, JVMTI_EVENT_VM_OBJECT_ALLOC, 348);
        }
    }
    if (!heapSampling) installCallbackClass(env);
    logProfilerMessage(env, ZString("Allocation recording stopped (") + allocationModeName(mode) + ")", ZString());
    objectEnumerator->logDropSummary();
}

}  // namespace

// Without the option the interval is 0, which makes the JVM sample every allocation.
jint heapSamplingInterval() { return ourOptions.getInternalInt("_heap_sampling_interval", 0); }

void giveHeapSamplingInterval() {
    const jvmtiError error = mainEnv->SetHeapSamplingInterval(heapSamplingInterval());
    // A refusal is only a warning here, whereas the start of a recording passes the same call to
    // checkJvmtiError.
    if (error != JVMTI_ERROR_NONE) {
        logMessage(ZString("warning: heap_sampling: the interval was refused: ") + describeJvmtiError(mainEnv, error));
    }
}

void retransformClassesLoadedBeforeAttach(JNIEnv* env) {
    // The function takes ourLock itself for collecting the classes and must not hold it while the
    // JVM retransforms them.
    requireOurLockFree(kCoreNativesSource, 70);
    ZVector<jclass> classes;
    jclass* loaded = nullptr;
    jint loadedCount = 0;
    {
        ScopedLock lock(&ourLock, "CoreNatives:71");
        // The environment is disposed of and set to null after the first pass, so the work is done
        // once and later calls return here.
        if (preAttachClassesEnv == nullptr) return;
        checkJvmtiError(mainEnv->GetLoadedClasses(&loadedCount, &loaded), kCoreNativesSource, 75);
        ZVector<ZString> names;
        for (jint i = 0; i < loadedCount; i++) {
            jlong tag = 0;
            preAttachClassesEnv->GetTag(loaded[i], &tag);
            ZString name;
            if (tag == 1) getClassName(name, loaded[i], "");
            // Only classes tagged 1 that can be retransformed are kept. The JVM returns a local
            // reference for every loaded class, so the others are released at once.
            if (tag != 1 || isNonRetransformableClass(name)) {
                env->DeleteLocalRef(loaded[i]);
                continue;
            }
            classes.add(loaded[i]);
            names.add(name);
            // A tag of 0 removes the tag from the class.
            preAttachClassesEnv->SetTag(loaded[i], 0);
        }
        names.sort();
        ZString line("Classes to retransform: ");
        line.append(classes.size);
        line.append(" (loaded before agent attached)");
        for (i32 i = 0; i < names.size; i++) line.append(ZString("\n  ") + names.get(i));
        logMessage(line);
        preAttachClassesEnv->DisposeEnvironment();
        preAttachClassesEnv = nullptr;
    }
    if (classes.size > 0) {
        i32 batch = ourOptions.getInternalInt("_on_attach_retransform_batch_size", 0);
        if (batch < 1) {
            i32 batches = ourOptions.getInternalInt("_on_attach_retransform_batch_count", 10);
            if (batches < 1) batches = 10;
            // Rounds up, so a batch has at least one class and the loop advances: 95 classes in 10
            // batches give (95 + 9) / 10 = 10, with 5 in the last one; 3 classes give a size of 1
            // and three batches.
            batch = (classes.size + batches - 1) / batches;
        }
        const i32 pauseMs = ourOptions.getInternalInt("_on_attach_retransform_pause_ms", 0);
        logMessage(withNumber("Classes to retransform: ", classes.size) + withNumber(", batch size: ", batch));
        i32 done = 0;
        for (;;) {
            const i32 n = std::min(classes.size - done, batch);
            const jvmtiError error = mainEnv->RetransformClasses(n, classes.data + done);
            // A failed batch is logged and its exception cleared, but it counts as done, so one
            // bad class does not hold up the later batches.
            if (error != JVMTI_ERROR_NONE) {
                logMessage(ZString("error: class retransform failed: ") + describeJvmtiError(mainEnv, error));
                clearRetransformException(env);
            }
            done += n;
            logMessage(withNumber("Class retransform: ", n) + withNumber(" done, ", classes.size - done) + " remains");
            // Leaves before the pause, so there is no sleep after the last batch.
            if (done >= classes.size) break;
            if (pauseMs >= 1) {
                logMessage(withNumber("Class retransform: sleeping for ", pauseMs) + " ms...");
                sleepMs(pauseMs);
            }
        }
        // The references are needed until the last batch, because each call reads them from
        // classes.data.
        for (i32 i = 0; i < classes.size; i++) env->DeleteLocalRef(classes.get(i));
    }
    // Frees the array that GetLoadedClasses allocated; the early return above comes before that
    // allocation.
    jvmtiDeallocate(loaded);
}

extern "C" {

JNIEXPORT jint JNICALL Java_com_zorvane_runtime_Callback_getAllocationRecordingSettingsRecordEach(JNIEnv* env, jclass) {
    return allocationRecordEach;
}

JNIEXPORT jint JNICALL Java_com_zorvane_runtime_Callback_getAllocationRecordingSettingsSizeLimit(JNIEnv* env, jclass) {
    return allocationSizeLimit;
}

JNIEXPORT jlong JNICALL Java_com_zorvane_runtime_Callback_getCapabilities(JNIEnv* env, jclass) {
    return static_cast<jlong>(capabilityWord);
}

JNIEXPORT jlong JNICALL Java_com_zorvane_runtime_Callback_getStatus(JNIEnv* env, jclass) {
    return static_cast<jlong>(statusWord);
}

JNIEXPORT void JNICALL Java_com_zorvane_runtime_Callback_retransformClassesLoadedBeforeAgentAttached(JNIEnv* env, jclass) {
    withAgent(env, 69, [&] { retransformClassesLoadedBeforeAttach(env); });
}

JNIEXPORT jstring JNICALL Java_com_zorvane_runtime_Callback_startAllocationRecording(JNIEnv* env, jclass, jint arg0, jint arg1, jlong arg2, jstring arg3) {
    return withAgent<jstring>(env, 79, nullptr, [&]() -> jstring { return startAllocationRecording(env, arg0, arg1, arg2); });
}

JNIEXPORT void JNICALL Java_com_zorvane_runtime_Callback_startExceptionProfiling(JNIEnv* env, jclass) {
    // Bit 0x400 makes switchStatusBit update the exception events as well.
    withAgent(env, 81, [&] { switchStatusBit(env, 0x400, true, "CoreNatives:938", "Exception profiling started"); });
}

JNIEXPORT jstring JNICALL Java_com_zorvane_runtime_Callback_startMonitorProfiling(JNIEnv* env, jclass) {
    return withAgent<jstring>(env, 82, nullptr, [&]() -> jstring { return startMonitorProfiling(env); });
}

JNIEXPORT void JNICALL Java_com_zorvane_runtime_Callback_startStackTelemetry(JNIEnv* env, jclass) {
    // With bit 0x200 set, storeTelemetryRecord also collects thread states for each point.
    withAgent(env, 83, [&] { switchStatusBit(env, 0x200, true, "CoreNatives:896", "Stack telemetry started"); });
}

JNIEXPORT void JNICALL Java_com_zorvane_runtime_Callback_stopAllocationRecording(JNIEnv* env, jclass) {
    withAgent(env, 84, [&] { stopAllocationRecording(env); });
}

JNIEXPORT void JNICALL Java_com_zorvane_runtime_Callback_stopExceptionProfiling(JNIEnv* env, jclass) {
    withAgent(env, 86, [&] { switchStatusBit(env, 0x400, false, "CoreNatives:955", "Exception profiling stopped"); });
}

JNIEXPORT void JNICALL Java_com_zorvane_runtime_Callback_stopMonitorProfiling(JNIEnv* env, jclass) {
    withAgent(env, 87, [&] { stopMonitorProfiling(env); });
}

JNIEXPORT void JNICALL Java_com_zorvane_runtime_Callback_stopStackTelemetry(JNIEnv* env, jclass) {
    // Has its own function instead of switchStatusBit because the activity fields of the live
    // threads must be reset too.
    withAgent(env, 88, [&] { stopStackTelemetry(env); });
}

}  // extern "C"
