/*
 * Defines the process-wide state words, flags and recording values with what they hold before
 * start-up changes them.
 */
#include "state/JavaGlobals.h"

#include "state/Options.h"

u64 capabilityWord = 0x140;
// 0x10600 is 0x10000, 0x400 and 0x200: deadlock detection, exception telemetry and stack telemetry
// are on until something clears them.
RelaxedWord statusWord = 0x10600;

JavaVM* javaVM = nullptr;

bool ourIsIbm = false;
bool ourIsOpenJ9 = false;
bool ourIsJava9orNewer = false;
bool ourIsJava12orNewer = false;

bool vmDead = false;
bool agentInitialized = false;

jobject coreClass = nullptr;

Options& ourOptions = *new Options;

ProbeModeList& startupProbeModes = *new ProbeModeList;

i64 cpuProfilingMode = 0;
i64 cpuProfilingStartNs = 0;
i64 cpuProfilingStopNs = 0;
i32 eventGeneration = 0;
bool tracingLinesAvailable = false;
std::atomic<bool> recordersMustLock{false};
i32 allocationRecordEach = 0;
i32 allocationSizeLimit = 0;
u32 allocationRecordingMode = 0;
i64 allocationRecordingStartNs = 0;
i64 allocationRecordingStopNs = 0;
i64 monitorProfilingStartNs = 0;
i64 monitorProfilingStopNs = 0;
bool allocationRecordingEverStarted = false;

// 0x4 and 0xC give true; 0x1004, call counting, gives false.
bool isCpuSamplingOrTracingActive() { return (statusWord & 0x4) != 0 && (statusWord & 0x100C) != 0x1004; }
