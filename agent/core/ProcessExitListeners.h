#pragma once

#include "foundation/CriticalSection.h"
#include "foundation/Types.h"
#include "foundation/ZVector.h"

// Process-exit listeners: the agent's Java runtime names a process (on this
// platform a process handle is the process id) and a listener id; when the
// process ends, the listener id is recorded with the exit code. The runtime
// collects the records with getExitedProcesses.
//
// There is one watch per process, however often it is registered: a second
// registration of a process that is still watched joins its watch, and its
// end answers every registration, in the order they came. One native
// watcher thread serves every watch. A watch holds a pidfd while their count
// stays within a budget (an eighth of the descriptor limit, at most 256), so
// that the application keeps its descriptors; the others, and every watch on
// kernels without pidfd_open, are watched through their /proc entry (the
// process's start time tells it from a later process with the same pid),
// which the watcher reads every 10 ms, less often when there are many.
//
// The exit code is read where the system still keeps it: from the kernel
// without reaping the process when it is our child, else from the zombie's
// /proc entry. When neither is possible (the JVM's own reaper or another
// parent reaped it first, or it belongs to another user) the code is -1, and
// "GetExitCodeProcess failed" is logged; the record is never dropped. A
// process that is gone already at registration gets its record (id, -1) at
// once. A process killed by a signal reports 128 + the signal number, as
// java.lang.Process does.

// "ProcessListenerLock": guards the watches and the records below; never
// held while waiting for a process.
CriticalSection& processListenerLock();
// (listener id, exit code) pairs in the order the processes ended.
ZVector<int>& exitedProcesses();

// Watches the process for the listener. Without a watcher thread (none could
// be started) the registration waits for the next one that starts it.
void registerProcessExitListener(i64 processHandle, i32 listenerId);

// The registrations not answered yet, and the processes they watch.
i32 pendingProcessExitListeners();
i32 watchedProcessCount();
// The pidfds the watches hold now.
i32 processExitDescriptors();

// For the tests: watch through /proc even where pidfd_open works; hold at
// most budget pidfds (-1: the budget of the descriptor limit).
void setProcessExitPollingOnly(bool pollingOnly);
void setProcessExitDescriptorBudget(i32 budget);
