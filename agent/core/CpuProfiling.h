#pragma once

#include <jni.h>

#include "foundation/Types.h"
#include "foundation/ZString.h"

// CPU profiling control: sampling (mode 4, with sampler bits 0x20000 or
// 0x40000 for the asynchronous samplers), tracing (12) and call counting
// (4100); the natives startCpuProfiling and stopCpuProfiling drive it.

// The mode without its sampler bits is 4, or the mode is 12 or 4100.
bool isValidCpuMode(i64 mode);

// Starts a valid mode: the error text, empty on success; detail (when
// given) receives the settings applied.
ZString& startCpuProfilingWorker(ZString& error, JNIEnv* env, i64 mode, const ZString* settings, ZString* detail);

// Probes in the Auto mode record only while CPU sampling or tracing runs:
// their events go when CPU data are cleared, and their classes are
// retransformed when that state changes.
void clearAutoProbeEvents();
void retransformAutoProbes(JNIEnv* env);
