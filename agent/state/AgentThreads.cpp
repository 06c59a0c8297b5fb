#include "state/AgentThreads.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "foundation/CriticalSection.h"
#include "foundation/Fatal.h"
#include "foundation/JavaGlobals.h"
#include "foundation/JniUtils.h"

namespace {

// Source name of the location texts of this code.
constexpr const char* kAgentThreadsSource = "AgentThreads";
// The location texts of the thread objects are the start-up's.
constexpr const char* kJvmtiAgentSource = "JvmtiAgent";

std::atomic<bool> stopRequested{false};

// The raw monitor the agent threads wait on; made with the first agent
// thread and never destroyed.
std::atomic<jrawMonitorID> threadMonitor{nullptr};
std::once_flag monitorCreated;

// Without a JVM (the library inside a test or a tool) the waits go through a
// plain condition variable with the same stop and wake rules. Never
// destroyed: a thread may still wait while static destructors run.
std::mutex& fallbackMutex = *new std::mutex();
std::condition_variable& fallbackWake = *new std::condition_variable();

jrawMonitorID monitorOrNull() {
    if (mainEnv == nullptr) return nullptr;
    std::call_once(monitorCreated, [] {
        jrawMonitorID made = nullptr;
        checkJvmtiError(mainEnv->CreateRawMonitor("ZORAgent threads", &made), kAgentThreadsSource, 30);
        threadMonitor.store(made);
    });
    return threadMonitor.load();
}

// Holds the raw monitor for one scope.
class MonitorHolder {
  public:
    explicit MonitorHolder(jrawMonitorID monitor) : monitor(monitor) {
        checkJvmtiError(mainEnv->RawMonitorEnter(monitor), kAgentThreadsSource, 44);
    }
    ~MonitorHolder() { mainEnv->RawMonitorExit(monitor); }
    MonitorHolder(const MonitorHolder&) = delete;
    MonitorHolder& operator=(const MonitorHolder&) = delete;

    const jrawMonitorID monitor;
};

void notifyAllWaiters() {
    jrawMonitorID monitor = threadMonitor.load();
    if (monitor != nullptr && mainEnv != nullptr) {
        MonitorHolder hold(monitor);
        checkJvmtiError(mainEnv->RawMonitorNotifyAll(monitor), kAgentThreadsSource, 58);
    }
    std::lock_guard<std::mutex> hold(fallbackMutex);
    fallbackWake.notify_all();
}

}  // namespace

jthread newJavaThread(JNIEnv* jni, const char* name) {
    // The constructor runs Java code that takes the monitor of the thread
    // group, which a thread may hold while it waits for ourLock.
    requireOurLockFree(kJvmtiAgentSource, 58);
    jclass threadClass = findClass(jni, "java/lang/Thread");
    jmethodID constructor = jni->GetMethodID(threadClass, "<init>", "(Ljava/lang/String;)V");
    assertJni(jni, kJvmtiAgentSource, 59);
    jstring threadName = jni->NewStringUTF(name);
    assertJni(jni, kJvmtiAgentSource, 61);
    jobject thread = jni->NewObject(threadClass, constructor, threadName);
    assertJni(jni, kJvmtiAgentSource, 63);
    jni->DeleteLocalRef(threadClass);
    jni->DeleteLocalRef(threadName);
    return thread;
}

void startAgentThread(JNIEnv* jni, const char* name, jvmtiStartFunction body, void* arg, const char* source,
                      i32 line) {
    monitorOrNull();
    jthread thread = newJavaThread(jni, name);
    checkJvmtiError(mainEnv->RunAgentThread(thread, body, arg, JVMTI_THREAD_MAX_PRIORITY), source, line);
    jni->DeleteLocalRef(thread);
}

bool agentThreadWait(i64 ms) {
    if (stopRequested.load()) return false;
    jrawMonitorID monitor = monitorOrNull();
    if (monitor != nullptr) {
        MonitorHolder hold(monitor);
        if (stopRequested.load()) return false;
        jvmtiError error = mainEnv->RawMonitorWait(monitor, ms > 0 ? ms : 1);
        // An interrupt of the thread only ends this wait early.
        if (error != JVMTI_ERROR_INTERRUPT) checkJvmtiError(error, kAgentThreadsSource, 80);
        return !stopRequested.load();
    }
    std::unique_lock<std::mutex> hold(fallbackMutex);
    if (stopRequested.load()) return false;
    fallbackWake.wait_for(hold, std::chrono::milliseconds(ms > 0 ? ms : 1));
    return !stopRequested.load();
}

bool agentThreadsStopping() { return stopRequested.load(); }

void stopAgentThreads() {
    stopRequested.store(true);
    notifyAllWaiters();
}

void wakeAgentThreads() { notifyAllWaiters(); }

void reportAgentThreadFailure(JNIEnv* jni, const char* source, i32 line) noexcept {
    reportCaughtException(source, line);
    if (jni != nullptr && jni->ExceptionCheck()) jni->ExceptionClear();
}
