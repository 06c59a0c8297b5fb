#pragma once

#include "foundation/Types.h"
#include "foundation/ZString.h"

// What the tools ask about other processes: the owner and the bitness.

// The account name of the process's effective user (UTF-8); empty when the
// process or its user cannot be found.
ZString getProcessOwnerName(i32 pid);

// ProcessTypeCode: 32 or 64 by the ELF class of the process's executable; -2
// when the executable cannot be opened (no such process, another user's
// process, a kernel thread); -3 when its header cannot be read or is not an
// ELF header. (-1, the failed lookup of a system function, has no cause here.)
inline constexpr i32 kProcessType32 = 32;
inline constexpr i32 kProcessType64 = 64;
inline constexpr i32 kProcessTypeNotOpened = -2;
inline constexpr i32 kProcessTypeUnreadable = -3;

// The ProcessTypeCode of an executable file.
i32 processTypeOfExecutable(const ZString& path);

// "Zorvane Java Profiler RUNNING": the tools say that they run by holding a
// shared lock on this per-user mutex for as long as they live; a process that
// can take it exclusively knows that none runs.
inline constexpr const char* kProfilerRunningMutex = "Zorvane Java Profiler RUNNING";
// A descriptor holding the shared lock (never closed by the library), or 0
// when the lock file cannot be had or the lock stays held exclusively for a
// second.
i64 createRunningMutex();

// Exported for callers outside a JVM.
extern "C" __attribute__((visibility("default"))) i32 getProcessType(u32 pid);
