// The JVMTI environments (the main one and the tag-only spaces), the event
// callbacks of the main environment and the small handlers that only
// dispatch to the collectors.

#include <cstring>

#include "core/ExceptionEvents.h"
#include "core/JvmtiAgent.h"
#include "core/ObjectFreeAtExit.h"
#include "database/ClassLoadingProbe.h"
#include "database/Exceptions.h"
#include "database/Monitors.h"
#include "database/ThreadInfo.h"
#include "foundation/AgentLog.h"
#include "foundation/CriticalSection.h"
#include "foundation/Fatal.h"
#include "foundation/JavaGlobals.h"
#include "instrumentation/AllocationRecording.h"
#include "instrumentation/Instrumentation.h"
#include "instrumentation/JavaObjectMap.h"
#include "snapshots/ObjectEnumerator.h"
#include "state/JavaGlobals.h"

namespace {

// Creates the JVMTI environments, registers the callbacks of the main one and passes its events on
// to the collectors. setUpEnvironmentsAndEvents() expects javaVM, mainEnv and capabilityWord to be
// ready, since bits of that word decide which callbacks and events are added. JVMTI keeps object
// tags per environment, so the secondary environments let several collectors tag the same object
// without overwriting one another. Freed tags from the main, class-loading and object-map
// environments meet again in handFreedTagToItsOwner(), which picks the receiver from the tag
// itself. statusWord, read at event time, switches the exception work on and off.
constexpr jint kJvmti10 = 0x30010000;
// The callback set up to SampledObjectAlloc (37 slots), and the set that
// JVMs before heap sampling know (35 slots, up to VMObjectAlloc).
constexpr jint kCallbackSlotsWithHeapSampling = 37;
constexpr jint kCallbackSlotsLegacy = 35;

// A JVMTI callback lets no C++ exception reach the JVM: a fatal error has
// been logged already; the boundary reports where it was caught.
template <class F>
void eventBoundary(i32 line, F&& body) noexcept {
    try {
        body();
    } catch (...) {
        reportCaughtException(kJvmtiAgentSource, line);
    }
}

// The null thread turns the event on for all threads; the line number identifies the failing call
// when JVMTI returns an error.
void enable(jvmtiEvent event, i32 line) {
    checkJvmtiError(mainEnv->SetEventNotificationMode(JVMTI_ENABLE, event, nullptr), kJvmtiAgentSource, line);
}

jvmtiEnv* createObjectFreeEnv(jvmtiEventObjectFree handler) {
    jvmtiEnv* env = createTaggingEnv(true);
    jvmtiEventCallbacks callbacks;
    // A zeroed slot means no callback; leftover stack bytes would be taken for function addresses.
    std::memset(&callbacks, 0, sizeof(callbacks));
    callbacks.ObjectFree = handler;
    setEventCallbacks(env, &callbacks);
    // JVMTI accepts this event only from an environment that holds
    // can_generate_object_free_events, which createTaggingEnv(true) has requested above.
    env->SetEventNotificationMode(JVMTI_ENABLE, JVMTI_EVENT_OBJECT_FREE, nullptr);
    return env;
}

// Takes the pointer by reference so that the global itself becomes null: a second call does
// nothing, and code that tests mainEnv can tell that the environment is gone.
void dispose(jvmtiEnv*& env) {
    if (env != nullptr) {
        env->DisposeEnvironment();
        env = nullptr;
    }
}

}  // namespace

jvmtiEnv* createTaggingEnv(bool withObjectFree) {
    jvmtiEnv* env = nullptr;
    // Asking GetEnv for a JVMTI version makes a new environment on each call instead of returning
    // an earlier one, which is what gives every caller a tag space of its own.
    if (javaVM->GetEnv(reinterpret_cast<void**>(&env), kJvmti10) != JNI_OK || env == nullptr) {
        logMessage("Cannot start: Unable to create JVMTI environment", stderr);
        exitProcess(kExitNoTaggingEnv);
    }
    jvmtiCapabilities capabilities;
    std::memset(&capabilities, 0, sizeof(capabilities));
    capabilities.can_tag_objects = 1;
    if (withObjectFree) capabilities.can_generate_object_free_events = 1;
    if (env->AddCapabilities(&capabilities) != JVMTI_ERROR_NONE) {
        logMessage(withObjectFree ? "Cannot start: Unable to create JVMTI environment with can_tag_objects and "
                                    "can_generate_object_free_events capabilities"
                                  : "Cannot start: Unable to create JVMTI environment with can_tag_objects capability",
                   stderr);
        exitProcess(kExitTaggingEnvRefused);
    }
    return env;
}

// Offers the full table first: on a 64-bit JVM, 37 slots of 8 bytes are 296 bytes. If that is
// refused, the 35-slot prefix of 280 bytes is tried, which leaves out SampledObjectAlloc. With bit
// 0x40000 set that callback is in use, so the first error goes to checkJvmtiError() before the
// shorter table is considered.
void setEventCallbacks(jvmtiEnv* env, const jvmtiEventCallbacks* callbacks) {
    const jint slot = static_cast<jint>(sizeof(void*));
    jvmtiError error = env->SetEventCallbacks(callbacks, kCallbackSlotsWithHeapSampling * slot);
    if (error == JVMTI_ERROR_NONE) return;
    if ((capabilityWord & 0x40000) != 0) checkJvmtiError(error, kJvmtiAgentSource, 803);
    checkJvmtiError(env->SetEventCallbacks(callbacks, kCallbackSlotsLegacy * slot), kJvmtiAgentSource, 806);
}

void setUpEnvironmentsAndEvents() {
    classMirrorEnv = createTaggingEnv(false);
    instanceCountingEnv = createTaggingEnv(false);
    monitorClassEnv = createTaggingEnv(false);
    exceptionEnv = createTaggingEnv(false);
    classLoadingEnv = createObjectFreeEnv(&classLoadingObjectFree);
    objectMapEnv = createObjectFreeEnv(&objectMapObjectFree);
    allocationClassEnv = createTaggingEnv(false);

    jvmtiEventCallbacks callbacks;
    std::memset(&callbacks, 0, sizeof(callbacks));
    callbacks.VMInit = &vmInit;
    callbacks.VMDeath = &vmDeath;
    callbacks.ThreadStart = &threadStart;
    callbacks.ThreadEnd = &threadEnd;
    callbacks.ClassFileLoadHook = &classFileLoadHook;
    callbacks.ClassLoad = &classLoad;
    callbacks.ClassPrepare = &classPrepare;
    callbacks.VMStart = &vmStart;
    if ((capabilityWord & 0x4000) == 0) {
        callbacks.Exception = &exceptionEvent;
        callbacks.ExceptionCatch = &exceptionCatch;
    }
    if ((capabilityWord & 0x80000) != 0) {
        callbacks.CompiledMethodLoad = &compiledMethodLoad;
        callbacks.CompiledMethodUnload = &compiledMethodUnload;
        callbacks.DynamicCodeGenerated = &dynamicCodeGenerated;
    }
    // The monitor and allocation callbacks are registered here, but their events are not enabled
    // in this method. A registered callback stays silent until its event is switched on.
    callbacks.MonitorWait = &monitorWait;
    callbacks.MonitorWaited = &monitorWaited;
    callbacks.MonitorContendedEnter = &monitorContendedEnter;
    callbacks.MonitorContendedEntered = &monitorContendedEntered;
    callbacks.ObjectFree = &objectFree;
    callbacks.VMObjectAlloc = &vmObjectAlloc;
    if ((capabilityWord & 0x40000) != 0) callbacks.SampledObjectAlloc = &sampledObjectAlloc;
    setEventCallbacks(mainEnv, &callbacks);

    const bool attach = (capabilityWord & 0x400) != 0;
    // An attached agent joins a JVM that is already past VMStart and VMInit, so these two events
    // would not arrive. Note that 0x400 in capabilityWord has nothing to do with 0x400 in
    // statusWord.
    if (!attach) {
        enable(JVMTI_EVENT_VM_INIT, 1262);
        enable(JVMTI_EVENT_VM_START, 1264);
    }
    enable(JVMTI_EVENT_VM_DEATH, 1266);
    enable(JVMTI_EVENT_CLASS_FILE_LOAD_HOOK, 1268);
    enable(JVMTI_EVENT_CLASS_LOAD, 1270);
    enable(JVMTI_EVENT_CLASS_PREPARE, 1272);
    if ((capabilityWord & 0x80000) != 0) {
        enable(JVMTI_EVENT_COMPILED_METHOD_LOAD, 1274);
        enable(JVMTI_EVENT_COMPILED_METHOD_UNLOAD, 1275);
        enable(JVMTI_EVENT_DYNAMIC_CODE_GENERATED, 1276);
    }
    {
        // Only while exception telemetry or CPU tracing runs (ExceptionEvents.h).
        ScopedLock lock(&ourLock, "JvmtiAgent:1278");
        setUpExceptionEvents(lock);
    }
    // Thread ends are enabled before thread starts. In the reverse order a short-lived thread
    // could be registered and finish before its end is reported, leaving its record behind; an end
    // without a record is simply ignored by threadEnd().
    enable(JVMTI_EVENT_OBJECT_FREE, 1283);
    enable(JVMTI_EVENT_THREAD_END, 1285);
    enable(JVMTI_EVENT_THREAD_START, 1287);
}

// registerThread() and threadEnd() read mainEnv under ourLock and give up when it is null, so the
// caller has to hold that lock while events can still arrive. Environments that were not created
// are skipped.
void disposeAllEnvironments() {
    dispose(mainEnv);
    dispose(preAttachClassesEnv);
    dispose(classMirrorEnv);
    dispose(instanceCountingEnv);
    dispose(monitorClassEnv);
    dispose(exceptionEnv);
    dispose(classLoadingEnv);
    dispose(objectMapEnv);
    dispose(allocationClassEnv);
}

// The call object is declared outside the boundary, so it lives until the handler has finished or
// its exception has been reported. JVMTI forbids JNI calls during ObjectFree, and that rule
// extends to everything reached from here.
void JNICALL objectFree(jvmtiEnv*, jlong tag) {
    ObjectFreeCall call(mainObjectFrees);
    eventBoundary(1500, [&] { handFreedTagToItsOwner(tag); });
}

void JNICALL classLoadingObjectFree(jvmtiEnv*, jlong tag) {
    ObjectFreeCall call(classLoadingObjectFrees);
    eventBoundary(1505, [&] { handFreedTagToItsOwner(tag); });
}

void JNICALL objectMapObjectFree(jvmtiEnv*, jlong tag) {
    ObjectFreeCall call(objectMapObjectFrees);
    eventBoundary(1510, [&] { handFreedTagToItsOwner(tag); });
}

// The tag is the sole information left about the dead object: ownerOfTag() selects the collector
// and the rest of the tag is its payload. Tags of other owners are dropped without a message.
void handFreedTagToItsOwner(jlong tag) {
    switch (ownerOfTag(tag)) {
        case FreedTagOwner::objectEnumerator:
            if (tag != 0) objectEnumerator->onObjectFree(pureTagOf(tag));
            break;
        case FreedTagOwner::classLoading:
            // The payload of this tag is the address of a ZString stored as an integer, so the
            // string has to stay at that address for as long as the tag is set.
            queueUnloadedClass(reinterpret_cast<ZString*>(static_cast<uintptr_t>(valueOfOwnedTag(tag))));
            break;
        case FreedTagOwner::objectMap:
            onObjectMapObjectFree(static_cast<i64>(valueOfOwnedTag(tag)));
            break;
        case FreedTagOwner::other:
            break;
    }
}

void JNICALL exceptionEvent(jvmtiEnv*, JNIEnv* jni, jthread, jmethodID, jlocation, jobject exception,
                            jmethodID catchMethod, jlocation) {
    eventBoundary(1520, [&] {
        ThreadInfo* record = nullptr;
        bool lookedUp = false;
        // A null catchMethod means that JVMTI found no catching method, hence the boolean passed
        // on. The record found here is reused below, which avoids a second lookup.
        if ((statusWord & 0x400) != 0) {
            record = threadInfoOf(jni, nullptr);
            lookedUp = true;
            if (record == nullptr) return;
            onExceptionThrown(jni, record, exception, catchMethod != nullptr);
        }
        // Requires 0x8 and 0x4 set and 0x1000 clear: 0xC passes, while 0x4 and 0x1004 do not. The
        // reset makes the thread start afresh after a throw.
        if ((statusWord & 0x100C) == 0xC) {
            if (!lookedUp) record = threadInfoOf(jni, nullptr);
            if (record == nullptr) return;
            record->pendingLine = 0;
            record->tracingStackSent = false;
        }
    });
}

void JNICALL exceptionCatch(jvmtiEnv*, JNIEnv* jni, jthread, jmethodID, jlocation, jobject exception) {
    eventBoundary(1540, [&] {
        if ((statusWord & 0x400) == 0) return;
        ThreadInfo* record = threadInfoOf(jni, nullptr);
        if (record != nullptr) onExceptionCaught(jni, record, exception);
    });
}

// Work per class waits for classPrepare(), because GetClassMethods fails on a class that is loaded
// but not yet prepared.
void JNICALL classLoad(jvmtiEnv*, JNIEnv*, jthread, jclass) {}

void JNICALL classPrepare(jvmtiEnv*, JNIEnv* jni, jthread, jclass klass) {
    eventBoundary(1560, [&] {
        if ((capabilityWord & 0x80000) != 0) {
            jint count = 0;
            jmethodID* methods = nullptr;
            // The list is thrown away at once; what counts is the side effect, as the query makes
            // the JVM allocate the method IDs of this class. loadAllMethodIds() does the same for
            // classes that came earlier.
            if (mainEnv->GetClassMethods(klass, &count, &methods) == JVMTI_ERROR_NONE) {
                mainEnv->Deallocate(reinterpret_cast<unsigned char*>(methods));
            }
        }
        // Here the class object itself is handed over as the allocated object, with a null class
        // and size 0.
        if ((capabilityWord & 0x100) != 0) recordAllocation(jni, klass, nullptr, 0, 0, 0, 0);
        // Classes prepared before agentInit() has finished are not recorded through this path.
        if (agentInitialized) recordClassLoaded(jni, klass);
    });
}

void JNICALL sampledObjectAlloc(jvmtiEnv*, JNIEnv* jni, jthread, jobject object, jclass klass, jlong size) {
    eventBoundary(1580, [&] { recordAllocation(jni, object, klass, size, 0, 0, 0); });
}

void JNICALL compiledMethodLoad(jvmtiEnv*, jmethodID, jint, const void*, jint, const jvmtiAddrLocationMap*,
                                const void*) {}

void JNICALL compiledMethodUnload(jvmtiEnv*, jmethodID, const void*) {}

void JNICALL dynamicCodeGenerated(jvmtiEnv*, const char*, const void*, jint) {}
