// The start-up phases (VMStart, VMInit, VMDeath), the agent's own threads and
// the registration of Java threads with the profiler.

#include <sys/syscall.h>
#include <unistd.h>

#include "core/CoreNatives.h"
#include "core/JvmtiAgent.h"
#include "core/ObjectFreeAtExit.h"
#include "core/OomeDetector.h"
#include "database/DB.h"
#include "database/ThreadEnd.h"
#include "database/ThreadInfo.h"
#include "foundation/AgentLog.h"
#include "foundation/CommonUtils.h"
#include "foundation/CriticalSection.h"
#include "foundation/Fatal.h"
#include "foundation/JavaGlobals.h"
#include "foundation/JniUtils.h"
#include "foundation/WinProcess.h"
#include "instrumentation/JniRedirection.h"
#include "snapshots/ObjectGenerations.h"
#include "state/AgentThreads.h"
#include "state/JavaGlobals.h"
#include "state/Options.h"

namespace {

// Takes the agent from VM start to VM death and keeps one ThreadInfo per registered Java thread.
// agentStart() registers the natives of Callback, agentInit() then brings up Core, and
// onStartProfiling() starts the modes chosen in ourOptions. agentInitialized is set at the end of
// agentInit() and decides whether vmDeath() has anything to wind up. Thread records hang in the
// thread-local storage of mainEnv: registerThread() creates them and threadEnd() deletes them,
// both under ourLock.
const char* const kCoreInitSignature =
    "(IILjava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;IJIIZLjava/"
    "lang/String;)Z";

// A JVMTI callback lets no C++ exception reach the JVM, nor a Java exception
// that an upcall left pending after a fatal error.
template <class F>
void phaseBoundary(JNIEnv* jni, i32 line, F&& body) noexcept {
    try {
        body();
    } catch (...) {
        reportCaughtException(kJvmtiAgentSource, line);
        // ExceptionClear is among the few JNI calls allowed while an exception is pending; left in
        // place, the exception would surface in the Java thread that ran the callback.
        if (jni != nullptr && jni->ExceptionCheck()) jni->ExceptionClear();
    }
}

void assertNotNull(const void* value, i32 line) {
    if (value == nullptr) assertionFailed("assertion failed: value is NULL", kJvmtiAgentSource, line);
}

// Opens jdk.internal.misc to the module of the Callback class.
void exportJdkInternalMisc(JNIEnv* jni) {
    jobject misc = nullptr;
    // The null loader stands for the boot loader. This call wants the package name with slashes,
    // whereas AddModuleExports below takes it with dots.
    jvmtiError error = mainEnv->GetNamedModule(nullptr, "jdk/internal/misc", &misc);
    if (error != JVMTI_ERROR_NONE) {
        logMessage(ZString("error: GetNamedModule returned ") + describeJvmtiError(mainEnv, error));
        return;
    }
    // JVMTI reports success with a null module when the loader has no named module containing the
    // package, so the error code alone is not enough. Problems in this method are logged and
    // start-up goes on.
    if (misc == nullptr) {
        logMessage("error: module for jdk/internal/misc is NULL");
        return;
    }
    jclass callback = findClass(jni, "com/zorvane/runtime/Callback");
    jobject callbackModule = jni->GetModule(callback);
    if (callbackModule == nullptr) {
        logMessage("error: Callback module is NULL");
    } else {
        jvmtiError result = mainEnv->AddModuleExports(misc, "jdk.internal.misc", callbackModule);
        logMessage(ZString("AddModuleExports returned ") + describeJvmtiError(mainEnv, result));
        jni->DeleteLocalRef(callbackModule);
    }
    jni->DeleteLocalRef(callback);
    jni->DeleteLocalRef(misc);
}

void retransformEarlyClass(JNIEnv* jni, const char* name) {
    // RetransformClasses raises ClassFileLoadHook before it returns, so the hook would run with
    // ourLock held if the caller still had it.
    requireOurLockFree(kJvmtiAgentSource, 207);
    logMessage(ZString("Retransform early class: ") + name);
    jclass klass = findClass(jni, name);
    jvmtiError error = mainEnv->RetransformClasses(1, &klass);
    if (error != JVMTI_ERROR_NONE) {
        // A failure is not fatal: the class keeps its present bytecode, and the pending exception
        // is cleared so that later JNI calls remain legal.
        logMessage(ZString("warning: retransform early class failed: ") + describeJvmtiError(mainEnv, error));
        clearRetransformException(jni);
    }
    jni->DeleteLocalRef(klass);
}

// The option text comes first and the file content is appended directly, with no separator added
// between them.
ZString triggersText() {
    return ourOptions.triggerText + readSettingsFile(ourOptions.triggersPath, "triggers.txt", "");
}

bool callCoreInit(JNIEnv* jni) {
    jmethodID init = jni->GetStaticMethodID(static_cast<jclass>(coreClass), "init", kCoreInitSignature);
    assertNotNull(init, 160);
    assertJni(jni, kJvmtiAgentSource, 161);

    jstring listen = newStringUtf(jni, ourOptions.listen);
    jstring session = newStringUtf(jni, ourOptions.sessionName);
    jstring nameFormat = newStringUtf(jni, ourOptions.snapshotNameFormat);
    jstring dir = newStringUtf(jni, ourOptions.snapshotDir);
    jstring profilerDir = newStringUtf(jni, ourOptions.profilerDir);
    jstring triggers = newStringUtf(jni, triggersText());
    // The database has to be open before Core starts, because its session ID is one of the
    // arguments below.
    if (ourDb == nullptr) assertionFailed("db is NULL", kJvmtiAgentSource, 174);

    // Variadic arguments are read according to kCoreInitSignature, without any check by the
    // compiler. Order and width must match it: two ints, five strings, an int, a long, two ints, a
    // boolean and a string. The casts guarantee the widths, so a change to one side needs the same
    // change to the other. The boolean is inverted: Core is told whether the dumper is enabled.
    jboolean accepted = jni->CallStaticBooleanMethod(
        static_cast<jclass>(coreClass), init, static_cast<jint>(ourOptions.portFrom),
        static_cast<jint>(ourOptions.portTo), listen, session, nameFormat, dir, profilerDir,
        static_cast<jint>(ourOptions.idePort), static_cast<jlong>(ourDb->sessionId),
        static_cast<jint>(ourOptions.delayMs), static_cast<jint>(ourOptions.telemetryLimit),
        static_cast<jboolean>(ourOptions.disableOomeDumper ? JNI_FALSE : JNI_TRUE), triggers);
    assertJni(jni, kJvmtiAgentSource, 192);
    logMessage("agentInit: Core.init() called");
    jni->DeleteLocalRef(listen);
    jni->DeleteLocalRef(session);
    jni->DeleteLocalRef(nameFormat);
    jni->DeleteLocalRef(dir);
    jni->DeleteLocalRef(profilerDir);
    jni->DeleteLocalRef(triggers);
    return accepted == JNI_TRUE;
}

void callCoreVoid(JNIEnv* jni, const char* name, i32 lookupLine, i32 callLine) {
    jmethodID method = jni->GetStaticMethodID(static_cast<jclass>(coreClass), name, "()V");
    assertNotNull(method, lookupLine);
    jni->CallStaticVoidMethod(static_cast<jclass>(coreClass), method);
    assertJni(jni, kJvmtiAgentSource, callLine);
}

// The Callback natives are called here as plain C++ functions, so the string they return has no
// Java caller to receive it and remains a local reference of this frame.
void dropResult(JNIEnv* jni, jstring result) {
    if (result != nullptr) jni->DeleteLocalRef(result);
}

bool noThreadNameFix() {
    // Evaluated once, on the first call, so ourOptions must be parsed by then; later changes to
    // the options have no effect.
    static const bool cached = ourOptions.hasInternalOption("_no_FIX_20160830_1");
    return cached;
}

}  // namespace

void agentStart(JNIEnv* jni) {
    logMessage("agentStart: 1");
    // The same bit makes classPrepare() report class objects as allocations.
    if ((capabilityWord & 0x100) != 0) redirectJniFunctions();
    logMessage("agentStart: 2");
    jclass callback = findClass(jni, "com/zorvane/runtime/Callback");
    // RegisterNatives returns 0 on success and a negative code on failure.
    jint result = jni->RegisterNatives(callback, CallbackNativesTable, CallbackNativesCount);
    jni->DeleteLocalRef(callback);
    if (result != 0) {
        ZString message("error: RegisterNatives for Callback failed with code ");
        message.append(static_cast<int>(result));
        fatalError(message, kJvmtiAgentSource, 87);
    }
    callbackNativesRegistered = true;
    logMessage("agentStart: OK");
}

void JNICALL vmStart(jvmtiEnv*, JNIEnv* jni) {
    phaseBoundary(jni, 95, [&] { agentStart(jni); });
}

// Returns false if Core.init() refuses. agentInitialized then stays false, so vmDeath() will later
// skip the Core upcalls. It is separate from vmInit() and needs just a JNIEnv, since an attached
// agent gets no VMInit event.
bool agentInit(JNIEnv* jni) {
    logMessage("agentInit: 1");
    // The package is exported before Core is loaded, so the module of Callback has access to it by
    // the time Core.init() runs.
    if (ourIsJava9orNewer && !ourOptions.hasInternalOption("_force_sun_misc_Unsafe")) exportJdkInternalMisc(jni);

    jclass core = findClass(jni, "com/zorvane/runtime/Core");
    // A local reference would die with the current native frame, while later callbacks such as
    // vmDeath() still need the class. callCoreInit() already reads coreClass, so it must be set
    // first.
    coreClass = jni->NewGlobalRef(core);
    logMessage("agentInit: Core loaded");
    bool accepted = callCoreInit(jni);
    jni->DeleteLocalRef(core);
    if (!accepted) {
        logMessage("error: agentInit: Core.init() returned false", stdout);
        return false;
    }

    // The JVM loads these two classes during its own bootstrap, well before VMInit. Retransforming
    // them sends them through ClassFileLoadHook again.
    if (ourIsJava9orNewer && (capabilityWord & 0x400) == 0) {
        retransformEarlyClass(jni, "java/io/FileInputStream");
        retransformEarlyClass(jni, "java/io/FileOutputStream");
    }

    if (!ourOptions.disableOomeDumper) {
        startAgentThread(jni, "ZORAgent-OomeSnapshotDetector", &oomeDetectorThreadMain, nullptr, kJvmtiAgentSource,
                         238);
    }

    registerExitHook(jni);
    // Set last, because classPrepare() and vmDeath() take this flag as the sign that Core is
    // usable.
    agentInitialized = true;
    logMessage("agentInit: OK");
    return true;
}

void JNICALL vmInit(jvmtiEnv*, JNIEnv* jni, jthread) {
    phaseBoundary(jni, 330, [&] {
        logMessage("vmInit: 1");
        {
            // The scope must end before agentInit(), which may reach retransformEarlyClass(),
            // where ourLock has to be free.
            ScopedLock lock(&ourLock, "JvmtiAgent:322");
            advanceGeneration(jni, "JVM initialization");
        }
        // Covers the classes prepared so far, and does so before profiling is started below;
        // classPrepare() handles those that follow.
        if ((capabilityWord & 0x80000) != 0) {
            logMessage("vmInit: load all method IDs");
            loadAllMethodIds(jni);
        }
        logMessage("vmInit: 2");
        if (!agentInit(jni)) exitProcess(kExitVmInitFailed);
        logMessage("vmInit: 3");
        onStartProfiling(jni);
        logMessage("vmInit: OK");
    });
}

void JNICALL oomeDetectorThreadMain(jvmtiEnv*, JNIEnv* jni, void*) {
    agentThreadBoundary(jni, kJvmtiAgentSource, 245, [&] { watchOomeHeapDump(); });
}

// The CPU modes exclude one another in the order sampling, tracing, call counting: with all three
// options set, just sampling starts. Allocation recording and monitor profiling are independent of
// that choice. A pending Java exception is checked after every start, before the next JNI call is
// made.
void onStartProfiling(JNIEnv* jni) {
    logMessage("onStartProfiling: entering...");
    if (ourOptions.sampling) {
        logMessage("onStartProfiling: will start CPU sampling...");
        dropResult(jni, Java_com_zorvane_runtime_Callback_startCpuProfiling(
                            jni, nullptr, static_cast<jlong>(ourOptions.samplingModeBits | 0x4), nullptr));
        assertJni(jni, kJvmtiAgentSource, 253);
    } else if (ourOptions.tracing) {
        logMessage("onStartProfiling: will start CPU tracing...");
        // 12 is 0x8 plus 0x4 and 4100, used for call counting, is 0x1000 plus 0x4; the sampling
        // call also always sets 0x4.
        dropResult(jni, Java_com_zorvane_runtime_Callback_startCpuProfiling(jni, nullptr, 12, nullptr));
        assertJni(jni, kJvmtiAgentSource, 258);
    } else if (ourOptions.callCounting) {
        logMessage("onStartProfiling: will start call counting...");
        dropResult(jni, Java_com_zorvane_runtime_Callback_startCpuProfiling(jni, nullptr, 4100, nullptr));
        assertJni(jni, kJvmtiAgentSource, 263);
    }
    if (ourOptions.allocMode != 0) {
        logMessage("onStartProfiling: will start allocation recording...");
        dropResult(jni, Java_com_zorvane_runtime_Callback_startAllocationRecording(
                            jni, nullptr, ourOptions.allocEach, ourOptions.allocSizeLimit,
                            static_cast<jlong>(ourOptions.allocMode), nullptr));
        assertJni(jni, kJvmtiAgentSource, 276);
    }
    if (ourOptions.monitors) {
        logMessage("onStartProfiling: will start monitor profiling...");
        dropResult(jni, Java_com_zorvane_runtime_Callback_startMonitorProfiling(jni, nullptr));
        assertJni(jni, kJvmtiAgentSource, 282);
    }
    logMessage("onStartProfiling: done");
}

// Makes the JVM allocate the method IDs of the classes loaded so far by asking for their methods
// and discarding the answer. A class whose query fails, for instance because it is not prepared,
// is passed over.
void loadAllMethodIds(JNIEnv* jni) {
    jint count = 0;
    jclass* classes = nullptr;
    if (mainEnv->GetLoadedClasses(&count, &classes) != JVMTI_ERROR_NONE) return;
    for (jint i = 0; i < count; ++i) {
        jint methodCount = 0;
        jmethodID* methods = nullptr;
        if (mainEnv->GetClassMethods(classes[i], &methodCount, &methods) == JVMTI_ERROR_NONE) {
            mainEnv->Deallocate(reinterpret_cast<unsigned char*>(methods));
        }
        // GetLoadedClasses hands out one local reference per class, easily thousands, so they are
        // released as the loop proceeds. The array itself is JVMTI memory and is freed separately.
        jni->DeleteLocalRef(classes[i]);
    }
    mainEnv->Deallocate(reinterpret_cast<unsigned char*>(classes));
}

void JNICALL vmDeath(jvmtiEnv*, JNIEnv* jni) {
    // Whatever happens below, no agent thread may hold up the JVM's exit.
    phaseBoundary(jni, 410, [&] { stopAgentThreads(); });
    // A second boundary of its own, so that an exception while stopping the threads does not
    // prevent the exit triggers and the snapshot.
    phaseBoundary(jni, 410, [&] {
        logMessage("vmDeath: 1");
        if (!agentInitialized) {
            logMessage("vmDeath: nothing to do");
            return;
        }
        // Set before the upcalls: threads started from now on, including those the triggers may
        // start, are no longer registered.
        vmDead = true;
        logMessage("vmDeath: 2");
        callCoreVoid(jni, "runOnJvmExitTriggers", 366, 369);
        callCoreVoid(jni, "notifyBcOnJvmExit", 375, 378);
        logMessage("vmDeath: 3");

        // A snapshot is taken if an exit option asks for one or if any of these status bits is
        // set. With 0x4002, for example, the masked value is nonzero and the capture runs.
        const u64 allocation = statusWord & 0x6002;
        if (ourOptions.onExitSnapshot || ourOptions.onExitMemory || allocation != 0 || (statusWord & 0x80) != 0 ||
            (statusWord & 0x100C) != 0) {
            // Memory is 1 when the option demands it or when the masked bits are exactly 0x2 or
            // 0x2002. So 0x2002 gives 1, while 0x4002 and 0x6002 give 0 without the option.
            const jlong memory = ourOptions.onExitMemory || allocation == 0x2 || allocation == 0x2002 ? 1 : 0;
            jmethodID capture =
                jni->GetStaticMethodID(static_cast<jclass>(coreClass), "captureSnapshotOnExit", "(J)V");
            assertNotNull(capture, 400);
            jni->CallStaticVoidMethod(static_cast<jclass>(coreClass), capture, memory);
            assertJni(jni, kJvmtiAgentSource, 403);
        }
        logMessage("vmDeath: 4");
        checkJvmtiError(mainEnv->SetEventNotificationMode(JVMTI_DISABLE, JVMTI_EVENT_DATA_DUMP_REQUEST, nullptr),
                        kJvmtiAgentSource, 407);
        logMessage("vmDeath: OK");
    });
}

// Gives the thread its ThreadInfo unless the JVM is already dying, the environments are gone or a
// record exists. Pass a handle of 0 if there is none; the record then refers to the thread through
// a global reference.
void registerThread(JNIEnv* jni, jthread thread, ThreadHandle handle, i64 threadId) {
    assertNotNull(thread, 441);
    if (vmDead) return;
    ScopedLock lock(&ourLock, "JvmtiAgent:447");
    // A refused attach takes the environments down (under ourLock) while
    // thread events may still be on their way.
    jvmtiEnv* env = mainEnv;
    if (env == nullptr) return;
    ThreadInfo* existing = nullptr;
    env->GetThreadLocalStorage(thread, reinterpret_cast<void**>(&existing));
    // A second record would replace the pointer in thread-local storage and leave the first one in
    // the thread list with no way for threadEnd() to find it.
    if (existing != nullptr) {
        ZString warning("warning: multiple ThreadStart events: TRN=");
        warning.append(static_cast<int>(existing->threadRecordIndex));
        logMessage(warning + " name=" + existing->name);
        return;
    }
    // Either the handle or the global reference identifies the thread, never both; threadEnd()
    // deletes the reference if there is one.
    jobject reference = handle != 0 ? nullptr : jni->NewGlobalRef(thread);
    ZString name;
    ZString group;
    bool daemon = false;
    // Without the internal option the record starts with empty names and daemon false.
    if (noThreadNameFix()) ThreadInfo::readThreadNames(jni, thread, name, group, daemon);
    ThreadInfo* record = new ThreadInfo(name, group, handle, threadId, reference, daemon);
    env->SetThreadLocalStorage(thread, record);
    addToAllThreads(record, lock);
}

void JNICALL threadStart(jvmtiEnv*, JNIEnv* jni, jthread thread) {
    phaseBoundary(jni, 430, [&] {
        // ThreadStart is delivered on the new thread itself, so the current handle and the kernel
        // thread ID obtained here belong to that thread.
        registerThread(jni, thread, duplicateCurrentThreadHandle(), static_cast<i64>(syscall(SYS_gettid)));
        onThreadStartForExit(jni, thread);
    });
}

void JNICALL threadEnd(jvmtiEnv*, JNIEnv* jni, jthread thread) {
    phaseBoundary(jni, 435, [&] {
        // Held to the end, so that other holders of ourLock do not see the record halfway through
        // its removal. vmDead is not tested: threads that end during shutdown are still processed.
        ScopedLock lock(&ourLock, "JvmtiAgent:412");
        jvmtiEnv* env = mainEnv;
        if (env == nullptr) return;
        ThreadInfo* record = nullptr;
        env->GetThreadLocalStorage(thread, reinterpret_cast<void**>(&record));
        // Threads that were never registered, such as those started after vmDead was set, have
        // nothing to clean up.
        if (record == nullptr) return;
        if (ourDb == nullptr) assertionFailed("db is NULL", kJvmtiAgentSource, 420);
        if (record->lookedUp) record->updateThreadRecord(ourDb);
        // Cleared before the record is deleted, so a later lookup on this thread finds null and
        // not a dangling pointer.
        env->SetThreadLocalStorage(thread, nullptr);
        // The reference goes after the thread-end work, which reads the
        // thread's CPU time through it when the record has no handle.
        onThreadEnd(record, lock);
        if (record->threadRef != nullptr) {
            jni->DeleteGlobalRef(record->threadRef);
            record->threadRef = nullptr;
        }
        delete record;
    });
}
