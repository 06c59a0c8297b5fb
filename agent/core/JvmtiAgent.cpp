/*
 * Brings the agent up, both at JVM start and on attach, and turns failures into result codes. Both
 * entry points merge the option text, apply the log options and run agentMain behind an exception
 * barrier; agentMain then works through fixed steps, from the JVMTI environment through options
 * and capabilities to events, class paths and probes, and stops at the first failing step. On
 * attach it also runs the later phases itself. A failed start ends the process, whereas a failed
 * attach undoes its work and leaves the application running.
 */
#include "core/JvmtiAgent.h"

#include <cstdio>
#include <cstdlib>

#include "core/AgentJar.h"
#include "core/CoreNatives.h"
#include "database/DB.h"
#include "foundation/AgentLog.h"
#include "foundation/CriticalSection.h"
#include "foundation/Fatal.h"
#include "foundation/JavaGlobals.h"
#include "foundation/WinEnv.h"
#include "foundation/WinProcess.h"
#include "instrumentation/Instrumentation.h"
#include "instrumentation/ProbeCreationResult.h"
#include "instrumentation/ProbeFilters.h"
#include "instrumentation/ProbeRetransform.h"
#include "instrumentation/Probes.h"
#include "snapshots/ObjectEnumerator.h"
#include "snapshots/ObjectGenerations.h"
#include "state/JavaGlobals.h"
#include "state/LogOptions.h"
#include "state/OptionParser.h"
#include "state/Options.h"

namespace {

// Lower than the minimum identifyJvm accepts (0x30010155), so a JVM in between still yields an
// environment and gets the clear Java-too-old text instead of an environment error.
constexpr jint kJvmti11 = 0x30010100;
constexpr jint kJni14 = 0x00010004;
// The same number as STARTUP_NO_JVMTI, so only the log tells the two failures apart.
constexpr i32 kFatalStartupCode = 1;
// Local references that registering one thread may make besides its own.
constexpr jint kLocalRefsPerRegistration = 16;

// Every "Cannot start" text goes to the log and to the standard error stream.
void cannotStart(const ZString& text) { logMessage(text, stderr); }

ZString optionsText(const char* options) { return options == nullptr ? ZString() : ZString(options); }

void logEntryOptions(const char* entry, const ZString& text, const ZString& full) {
    logMessage(ZString(entry) + text + "\n" + "  full_options=" + full);
}

// The JVM searches added entries in order, so the agent jar, added first, wins over a probe entry
// holding a class of the same name. Each path is also recorded in probePaths, boot entries before
// system ones.
void addToClassPaths(const ZString& jarPath) {
    checkJvmtiError(mainEnv->AddToBootstrapClassLoaderSearch(jarPath.text), kJvmtiAgentSource, 1343);
    probePaths.add(jarPath);
    for (i32 i = 0; i < ourOptions.probeBootClassPath.size; ++i) {
        const ZString& entry = ourOptions.probeBootClassPath.get(i);
        checkJvmtiError(mainEnv->AddToBootstrapClassLoaderSearch(entry.text), kJvmtiAgentSource, 1347);
        probePaths.add(entry);
    }
    for (i32 i = 0; i < ourOptions.probeClassPath.size; ++i) {
        const ZString& entry = ourOptions.probeClassPath.get(i);
        checkJvmtiError(mainEnv->AddToSystemClassLoaderSearch(entry.text), kJvmtiAgentSource, 1351);
        probePaths.add(entry);
    }
}

void logJvmLine(const JvmIdentity& jvm) {
    ZString line = ZString("JVMTI ") + toHex8(jvm.jvmtiVersion) + "; " + jvm.version + "; " + jvm.vendor + "; " +
                   jvm.info;
    if (ourIsIbm) line.append("; [IBM]");
    if (ourIsJava9orNewer) line.append("; [Java 9 or newer]");
    logMessage(line);
}

void loadStartupProbes() {
    if (startupProbeModes.names.size == 0) return;
    ProbeCreationResult result;
    // The second argument is 1 on attach and 0 at JVM start. A failed load registers nothing, but
    // its error text is still logged and start-up goes on.
    loadProbeClasses(&startupProbeModes.names, (capabilityWord & 0x400) != 0 ? 1 : 0, &result);
    if (result.isOk()) registerProbes(result);
    logMessage(result.getErrorText());
    if (result.isOk()) result.logSummary();
}

// The later phases of an attach, run at once by agentMain.
i32 runAttachPhases(JavaVM* vm) {
    logMessage("on_attach: 1");
    JNIEnv* jni = nullptr;
    if (vm->GetEnv(reinterpret_cast<void**>(&jni), kJni14) != JNI_OK || jni == nullptr) {
        return STARTUP_ATTACH_NO_JNI;
    }
    if ((capabilityWord & 0x80000) != 0) {
        logMessage("load all method IDs...");
        loadAllMethodIds(jni);
        // Code generated or compiled before the attach raised no events for this environment;
        // GenerateEvents replays them.
        mainEnv->GenerateEvents(JVMTI_EVENT_DYNAMIC_CODE_GENERATED);
        mainEnv->GenerateEvents(JVMTI_EVENT_COMPILED_METHOD_LOAD);
    }
    if (ourOptions.hasInternalOption("_advance_generation_on_attach")) {
        logMessage("will advance generation...");
        {
            // The inner block releases ourLock before the phases below run.
            ScopedLock lock(&ourLock, "JvmtiAgent:1376");
            advanceGeneration(jni, "Agent attached");
        }
        logMessage("generation advanced");
    }
    logMessage("on_attach: 2");
    agentStart(jni);
    if (!agentInit(jni)) return STARTUP_ATTACH_INIT_FAILED;

    logMessage("on_attach: 3");
    if ((capabilityWord & (0x100 | 0x40)) != 0) preAttachClassesEnv = createTaggingEnv(false);

    logMessage("on_attach: 4");
    ZString ignored;
    retransformForProbes(&ignored, jni, ZString("apply probes after attach"), true);

    logMessage("on_attach: 5");
    jint count = 0;
    jthread* threads = nullptr;
    if (mainEnv->GetAllThreads(&count, &threads) == JVMTI_ERROR_NONE) {
        // The walk hands out one local reference per thread: room is made
        // for them, and each is given back once its thread is registered.
        if (jni->EnsureLocalCapacity(count + kLocalRefsPerRegistration) != JNI_OK) jni->ExceptionClear();
        for (jint i = 0; i < count; ++i) {
            jint state = 0;
            // A thread can end between the listing and this query, so only threads still alive are
            // registered. The local reference is deleted either way.
            if (mainEnv->GetThreadState(threads[i], &state) == JVMTI_ERROR_NONE &&
                (state & JVMTI_THREAD_STATE_ALIVE) != 0) {
                registerThread(jni, threads[i], 0, 0);
            }
            jni->DeleteLocalRef(threads[i]);
        }
        mainEnv->Deallocate(reinterpret_cast<unsigned char*>(threads));
    }

    logMessage("on_attach: 6");
    // Comes last, once probes are applied and the existing threads are registered.
    onStartProfiling(jni);
    logMessage("on_attach: OK");
    return STARTUP_OK;
}

// After a failed attach no registered native may stay behind: the Callback
// class keeps no binding into this library.
void unregisterCallbackNatives(JavaVM* vm) {
    if (!callbackNativesRegistered) return;
    JNIEnv* jni = nullptr;
    if (vm->GetEnv(reinterpret_cast<void**>(&jni), kJni14) != JNI_OK || jni == nullptr) return;
    // FindClass must not be called with an exception pending, so one that is already there is set
    // aside and thrown again at the end.
    jthrowable pending = jni->ExceptionOccurred();
    if (pending != nullptr) jni->ExceptionClear();
    jclass callback = jni->FindClass("com/zorvane/runtime/Callback");
    if (callback != nullptr) {
        // The flag is cleared only when the JVM confirms, so it keeps telling whether bindings
        // remain.
        if (jni->UnregisterNatives(callback) == JNI_OK) callbackNativesRegistered = false;
        jni->DeleteLocalRef(callback);
    } else {
        jni->ExceptionClear();
    }
    if (pending != nullptr) {
        jni->Throw(pending);
        jni->DeleteLocalRef(pending);
    }
}

// agentMain behind the boundary: no C++ exception may reach the JVM. A
// fatal error during start-up (already logged) fails the start with the
// fatal path's code 1.
i32 guardedAgentMain(JavaVM* vm, const ZString& full) {
    try {
        return agentMain(vm, full);
    } catch (...) {
        reportCaughtException(kJvmtiAgentSource, 1290);
        return kFatalStartupCode;
    }
}

}  // namespace

ZString mergeStartupOptions(const ZString& options) {
    // With both variables empty, "a=1" becomes ",a=1," and is trimmed back to "a=1". Only outer
    // commas go: "x", an empty option text and "y" give "x,,y".
    ZString result = getEnvironmentVariable("ZOR_STARTUP_OPTIONS_PRE") + "," + options + "," +
                     getEnvironmentVariable("ZOR_STARTUP_OPTIONS_POST");
    i32 from = 0;
    i32 to = result.length;
    while (from < to && result.text[from] == ',') ++from;
    while (to > from && result.text[to - 1] == ',') --to;
    return result.substring(from, to);
}

void exitProcess(i32 code) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::exit(code);
}

i32 agentMain(JavaVM* vm, const ZString& full) {
    javaVM = vm;
    // A second load or attach leaves the running agent as it is: its options are never parsed, and
    // the caller still gets success.
    if (mainEnv != nullptr) {
        logMessage("Agent already loaded");
        return STARTUP_OK;
    }
    jint error = vm->GetEnv(reinterpret_cast<void**>(&mainEnv), kJvmti11);
    if (error != JNI_OK || mainEnv == nullptr) {
        // A null mainEnv means "not loaded", so it is reset for a later attach to try again
        // instead of reporting the agent as already loaded.
        mainEnv = nullptr;
        ZString text("Cannot start: unable to create JVMTI environment, error=");
        text.append(static_cast<long long>(error));
        cannotStart(text);
        return STARTUP_NO_JVMTI;
    }

    JvmIdentity jvm;
    i32 code = identifyJvm(jvm);
    if (code != 0) return code;

    if (!parseStartupOptions(ourOptions, full)) return STARTUP_INVALID_OPTIONS;
    // Until a recording with stacks starts, its settings are the options'.
    allocationRecordEach = ourOptions.allocEach;
    allocationSizeLimit = ourOptions.allocSizeLimit;

    code = checkJavaVersion(jvm);
    if (code != 0) return code;

    // Both live until the process ends; an attach after a failed one finds
    // them already made.
    if (objectEnumerator == nullptr) objectEnumerator = new ObjectEnumerator();
    // Set outside the null check, so an attach that finds the enumerator already made still
    // applies its own limit.
    objectEnumerator->maxTagged =
        ourOptions.getInternalInt("_max_tagged_objects", static_cast<i32>(kDefaultMaxTaggedObjects));
    if (ourDb == nullptr) createDatabase(ourOptions.telemetryLimit);

    // Must come before the environments, events and native prefix below: JVMTI refuses to enable
    // an event or set a prefix without the matching capability.
    code = requestCapabilities();
    if (code != 0) return code;

    setUpEnvironmentsAndEvents();

    checkJvmtiError(mainEnv->SetNativeMethodPrefix(nativeMethodPrefix.text), kJvmtiAgentSource, 1330);

    ZString jarPath = extractAgentJar();
    // An empty path means the jar could not be provided; without it the class paths cannot be set
    // up.
    if (jarPath.length == 0) return STARTUP_NO_RUNTIME_ARCHIVE;
    addToClassPaths(jarPath);

    loadProbeFilters();
    logJvmLine(jvm);
    loadStartupProbes();

    // At JVM start the work ends here and the remaining phases wait for the JVM's own start and
    // init callbacks.
    if ((capabilityWord & 0x400) != 0) return runAttachPhases(vm);
    return STARTUP_OK;
}

extern "C" {

JNIEXPORT jint JNICALL Agent_OnLoad(JavaVM* vm, char* options, void*) {
    i32 code;
    try {
        ZString text = optionsText(options);
        ZString full = mergeStartupOptions(text);
        applyLogOptions(ourOptions, full);
        logEntryOptions("Agent_OnLoad: orig_options=", text, full);
        // guardedAgentMain turns its own exceptions into a code, so the outer catch is for the
        // option and log handling around it.
        code = guardedAgentMain(vm, full);
    } catch (...) {
        reportCaughtException(kJvmtiAgentSource, 1450);
        code = kFatalStartupCode;
    }
    if (code != STARTUP_OK) exitProcess(code);
    return 0;
}

JNIEXPORT jint JNICALL Agent_OnAttach(JavaVM* vm, char* options, void*) {
    i32 code;
    try {
        ZString text = optionsText(options);
        ZString full = mergeStartupOptions(text);
        // With an agent already running, its log settings stay as they are.
        if (mainEnv == nullptr) applyLogOptions(ourOptions, full);
        logEntryOptions("Agent_OnAttach: orig_options=", text, full);
        // A failed attach leaves the mode words as they were before it.
        const u64 capabilitiesBefore = capabilityWord;
        const u64 statusBefore = statusWord;
        // Marks this start as an attach. It has to be set before agentMain, where it affects the
        // capability request and probe loading and selects the attach phases.
        capabilityWord |= 0x400;
        code = guardedAgentMain(vm, full);
        if (code != STARTUP_OK) {
            unregisterCallbackNatives(vm);
            // Under ourLock: thread events on their way find either the
            // environments whole or none.
            ScopedLock lock(&ourLock, "JvmtiAgent:1472");
            disposeAllEnvironments();
            capabilityWord = capabilitiesBefore;
            statusWord = statusBefore;
        }
    } catch (...) {
        reportCaughtException(kJvmtiAgentSource, 1470);
        code = kFatalStartupCode;
    }
    return code;
}

JNIEXPORT void JNICALL Agent_OnUnload(JavaVM*) {}

JNIEXPORT jint JNICALL JVM_OnLoad(JavaVM*, char*, void*) {
    // The JVM calls this entry for libraries given with -Xrun. If the agent is already loaded the
    // call is harmless; otherwise the process ends with kExitNoJvmti.
    if (mainEnv != nullptr) return 0;
    try {
        cannotStart(
            "Cannot start: Java 7 or newer is required. To profile on this old Java version, use corresponding old "
            "version of Zorvane Java Profiler");
    } catch (...) {
        // nothing more to report: the process ends anyway
    }
    exitProcess(kExitNoJvmti);
}

}  // extern "C"
