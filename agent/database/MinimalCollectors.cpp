/*
 * Empty handlers for monitor and exception events, plus the end of a thread, which has real work
 * to do under ourLock.
 */
#include "database/MinimalCollectors.h"

#include "database/ThreadEventBuffer.h"
#include "database/ThreadInfo.h"
#include "foundation/ScopedLock.h"

void JNICALL monitorWait(jvmtiEnv*, JNIEnv*, jthread, jobject, jlong) {}
void JNICALL monitorWaited(jvmtiEnv*, JNIEnv*, jthread, jobject, jboolean) {}
void JNICALL monitorContendedEnter(jvmtiEnv*, JNIEnv*, jthread, jobject) {}
void JNICALL monitorContendedEntered(jvmtiEnv*, JNIEnv*, jthread, jobject) {}

void onExceptionThrown(JNIEnv*, ThreadInfo*, jobject, bool) {}
void onExceptionCaught(JNIEnv*, ThreadInfo*, jobject) {}

void onThreadEnd(ThreadInfo* thread, ScopedLock& lock) {
  // Pending events are replayed while the thread is still listed in allThreads.
  processEvents(thread, lock);
  allThreads.remove(thread);
}
