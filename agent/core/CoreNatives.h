#pragma once

#include <jni.h>

#include "foundation/Types.h"
#include "foundation/ZString.h"

// The 97 JNI natives of com.zorvane.runtime.Callback: one static table, in
// ascending byte order of the names, handed to RegisterNatives at VM start;
// every native is also exported under its JNI name.

inline constexpr const char* kCoreNativesSource = "CoreNatives";
inline constexpr i32 CallbackNativesCount = 97;
extern const JNINativeMethod CallbackNativesTable[CallbackNativesCount];

// The Callback natives are bound (RegisterNatives succeeded).
extern bool callbackNativesRegistered;

// The status report of the natives that start, stop and clear recordings:
// message, then ": " and detail when detail is not empty, in the agent log
// (no console echo), and a "Message" row of category "Profiler". Callers
// have released ourLock.
void logProfilerMessage(JNIEnv* env, const ZString& message, const ZString& detail);

// Every native, declared once.
#include "core/CallbackNatives.h"
