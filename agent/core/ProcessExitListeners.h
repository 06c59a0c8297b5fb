#pragma once

#include "foundation/CriticalSection.h"
#include "foundation/Types.h"
#include "foundation/ZMap.h"
#include "foundation/ZVector.h"

// Process-exit listeners: the agent's Java runtime names a process (on this
// platform a process handle is the process id) and a listener id; one native
// watcher thread per process waits for its end and records the listener id
// with the exit code. The runtime collects the records with
// getExitedProcesses.
//
// A watcher waits on a pidfd (on kernels without pidfd_open it polls the
// process's /proc entry every 10 ms). The exit code is read where the system
// still keeps it: from the kernel without reaping the process when it is our
// child, else from the zombie's /proc entry. When neither is possible (the
// JVM's own reaper or another parent reaped it first, or it belongs to
// another user) the code is -1, and "GetExitCodeProcess failed" is logged;
// the record is never dropped. A process that is gone already at
// registration gets its record (id, -1) at once. A process killed by a
// signal reports 128 + the signal number, as java.lang.Process does.

// "ProcessListenerLock": guards the two structures below; never held while
// waiting for a process.
CriticalSection& processListenerLock();
// The watched processes: the watcher's handle (a descriptor) -> listener id.
ZMap<i64, i32>& processExitListeners();
// (listener id, exit code) pairs in the order the processes ended.
ZVector<int>& exitedProcesses();

// Starts a watcher for the process; a process that cannot be watched (no
// descriptor left, no thread) gets no record.
void registerProcessExitListener(i64 processHandle, i32 listenerId);

// For the tests: watch through /proc polling even where pidfd_open works.
void setProcessExitPollingOnly(bool pollingOnly);
