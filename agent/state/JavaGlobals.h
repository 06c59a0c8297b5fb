#pragma once

#include <jni.h>

#include <atomic>

#include "foundation/RelaxedWord.h"
#include "foundation/Types.h"
#include "state/ProbeModeList.h"

class Options;

// Process-wide state of the agent core: the two mode words, the JVM
// identification flags, the start-up flags and the values of the recording
// controls. Every subsystem reads them. (The JVMTI environments live with
// the JVMTI helpers, the live thread records with the thread registry.)

// What the agent may and can do in this JVM (fixed at start-up):
// 0x40 tracing instrumentation allowed, 0x100 allocation instrumentation
// allowed, 0x400 attach mode, 0x4000 exception events not used, 0x8000
// can_suspend not used, 0x10000 exception events off by the IBM default,
// 0x20000 off by a start-up option, 0x40000 heap sampling used, 0x80000
// asynchronous sampling (never on this platform).
extern u64 capabilityWord;
// Which recordings run now: 0x2 allocation recording (0x2002 with sampled
// stacks, 0x4002 object counting), 0x4 CPU profiling (0xC tracing, 0x1004
// call counting), 0x8000 tracing asked for at start-up, 0x20000/0x40000 the
// sampler kind, 0x80 monitor profiling, 0x200 stack telemetry, 0x400
// exception telemetry, 0x10000 deadlock detection.
extern RelaxedWord statusWord;

// The JVM of the process (set by every start of the main initialisation).
extern JavaVM* javaVM;

// JVM identification.
extern bool ourIsIbm;
extern bool ourIsOpenJ9;
extern bool ourIsJava9orNewer;
extern bool ourIsJava12orNewer;

// VMDeath has begun: thread registration and the recorders stop.
extern bool vmDead;
// The VMInit work has completed.
extern bool agentInitialized;

// The runtime class com/zorvane/runtime/Core (a JNI global reference).
extern jobject coreClass;

// The start-up options (never destroyed: the JVM may still call the agent
// while static destructors run).
extern Options& ourOptions;

// Probe activity modes asked for at start-up.
extern ProbeModeList& startupProbeModes;

// Values of the recording controls, written by the natives that start and
// stop recordings.
extern i64 cpuProfilingMode;
// Agent uptime (ns) of the last clearing of CPU data, the start of the period
// the data covers; and of the last stop (0: running or not stopped since).
extern i64 cpuProfilingStartNs;
extern i64 cpuProfilingStopNs;
extern i32 eventGeneration;
extern bool tracingLinesAvailable;
// Set while a native replays or clears the data of all threads: the
// recorders on other threads then take ourLock themselves.
extern std::atomic<bool> recordersMustLock;
extern i32 allocationRecordEach;
extern i32 allocationSizeLimit;
extern u32 allocationRecordingMode;
extern i64 allocationRecordingStartNs;
extern i64 allocationRecordingStopNs;
// getTimeNs of the last clearing and of the last stop of monitor profiling.
extern i64 monitorProfilingStartNs;
extern i64 monitorProfilingStopNs;
extern bool allocationRecordingEverStarted;

// CPU sampling or tracing runs (not call counting): probes in the auto mode
// are active while it holds.
bool isCpuSamplingOrTracingActive();
