#pragma once

#include <jni.h>
#include <jvmti.h>

#include "foundation/Types.h"

class ScopedLock;
class ThreadInfo;

// The least of the collectors that the agent's event handlers call until
// those are built: monitor and exception data are not recorded yet, and a
// thread's end only replays its pending events and takes it out of the live
// threads.

void JNICALL monitorWait(jvmtiEnv* env, JNIEnv* jni, jthread thread, jobject object, jlong timeout);
void JNICALL monitorWaited(jvmtiEnv* env, JNIEnv* jni, jthread thread, jobject object, jboolean timedOut);
void JNICALL monitorContendedEnter(jvmtiEnv* env, JNIEnv* jni, jthread thread, jobject object);
void JNICALL monitorContendedEntered(jvmtiEnv* env, JNIEnv* jni, jthread thread, jobject object);

void onExceptionThrown(JNIEnv* jni, ThreadInfo* thread, jobject exception, bool caught);
void onExceptionCaught(JNIEnv* jni, ThreadInfo* thread, jobject exception);

// Called with ourLock held before the record is destroyed.
void onThreadEnd(ThreadInfo* thread, ScopedLock& lock);
