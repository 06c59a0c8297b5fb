#pragma once

#include <jni.h>
#include <jvmti.h>

#include "foundation/Types.h"

// What the Callback natives of instrumented code do: CPU tracing's method
// entry, exit and line reports, appended to the calling thread's event
// buffer, and allocations handed to the allocation recorder.

// zorMethodEntry0: the handle for the exit and the line reports: the
// address of the thread's record, 0 (tracing does not run) or 1 (the
// method is excluded by adaptive tracing, or the thread is not recorded).
jlong recordMethodEntry(JNIEnv* env, i32 methodId);
// zorMethodExit0: handle as returned by the entry (below 2: the thread's
// record is looked up).
void recordMethodExit(JNIEnv* env, i32 methodId, jlong handle);
// zorMethodLine0: the line of the next call (taken as unsigned 16 bits).
void recordMethodLine(JNIEnv* env, i32 line);

// Runtime's Core.excludeByAdaptiveTracing(methodId); a missing method or an
// exception it raises is fatal.
void callExcludeByAdaptiveTracing(JNIEnv* env, i32 methodId);
