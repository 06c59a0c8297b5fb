#pragma once

#include <jni.h>
#include <jvmti.h>

#include "foundation/Types.h"

// The agent's own threads ("ZORAgent-..."): Java daemon threads started with
// JVMTI RunAgentThread at priority 10. Between their rounds of work they wait
// on one JVMTI raw monitor with a timeout, never in a native sleep: the JVM
// counts a thread in RawMonitorWait as blocked, while at exit it waits for
// threads that sit in native code. VMDeath sets the process-wide stop flag
// and wakes every waiting agent thread, so none delays the JVM's exit.
//
// A thread body looks like:
//
//     void JNICALL myThreadMain(jvmtiEnv*, JNIEnv* jni, void*) {
//         agentThreadBoundary(jni, kMySource, 100, [&] {
//             while (agentThreadWait(periodMs)) doOneRound();
//         });
//     }
//
// and is started with startAgentThread(jni, "ZORAgent-Name", &myThreadMain,
// nullptr, kMySource, 101).

// Starts a new agent thread of that name running body(arg); a JVMTI error is
// fatal with the caller's location (source, line).
// A new java.lang.Thread object of this name (a local reference); the
// caller holds no ourLock.
jthread newJavaThread(JNIEnv* jni, const char* name);
void startAgentThread(JNIEnv* jni, const char* name, jvmtiStartFunction body, void* arg, const char* source,
                      i32 line);

// Waits up to ms milliseconds (less when woken). False when the agent threads
// must end (the JVM is exiting): then it returns at once, without waiting.
bool agentThreadWait(i64 ms);

// The JVM is exiting: the agent threads must end.
bool agentThreadsStopping();

// VMDeath: sets the stop flag and wakes every waiting agent thread.
void stopAgentThreads();

// Wakes every waiting agent thread early (its wait returns true), for example
// when a recording starts that a thread serves.
void wakeAgentThreads();

// The boundary of an agent thread body: no C++ exception reaches the JVM; a
// fatal error (already logged) is reported at (source, line) and the thread
// ends, leaving no Java exception pending.
void reportAgentThreadFailure(JNIEnv* jni, const char* source, i32 line) noexcept;

template <class F>
void agentThreadBoundary(JNIEnv* jni, const char* source, i32 line, F&& body) noexcept {
    try {
        body();
    } catch (...) {
        reportAgentThreadFailure(jni, source, line);
    }
}
