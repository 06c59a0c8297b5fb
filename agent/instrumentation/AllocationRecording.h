#pragma once

#include <jni.h>
#include <jvmti.h>

#include "foundation/Types.h"

// Allocation recording: every source of allocations (instrumented code,
// VMObjectAlloc, SampledObjectAlloc, ClassPrepare, the redirected JNI
// functions) ends here. By the running mode the object is recorded with its
// stack (exact stacks), with the thread's last CPU sample (sampled stacks),
// or counted per allocation site and class (object counting with JVMTI heap
// sampling). klass may be null and size <= 0 when the caller has neither;
// nodeHint is the node an earlier allocation of the same invocation
// returned (<= 0: none), allocationMethodId 0 when the caller has none.
// Returns the hint for the next allocation of the same invocation. Safe on
// any JVM thread; a thread without a record is recorded as the pseudo
// thread of unretrieved threads (under ourLock).
i32 recordAllocation(JNIEnv* jni, jobject object, jclass klass, i64 size, i32 nodeHint, i32 allocationMethodId,
                     i32 line);

// The JVMTI VMObjectAlloc callback: the object is recorded with its stack;
// the event's class and size are not used.
void JNICALL vmObjectAlloc(jvmtiEnv* env, JNIEnv* jni, jthread thread, jobject object, jclass klass, jlong size);

// The global frame of the pseudo method "<Stack trace could not be
// retrieved>" below the root, made on first use. Callers hold ourLock.
i32 noStackTraceFrameId();
