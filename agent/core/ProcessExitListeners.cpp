#include "core/ProcessExitListeners.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "foundation/AgentLog.h"
#include "foundation/Fatal.h"
#include "foundation/WinTime.h"

#ifndef P_PIDFD
#define P_PIDFD 3
#endif

namespace {

constexpr const char* kUnit = "ProcessExitListeners";
constexpr i32 kLineWatcher = 40;
constexpr i32 kPollIntervalMs = 10;
constexpr i32 kExitCodeUnknown = -1;

std::atomic<bool> pollingOnly{false};

// How a watcher knows its process: a pidfd, or (without pidfd_open) a
// descriptor of the process's /proc directory, which stays bound to that
// process and fails with ESRCH once it has been reaped.
struct Watch {
  i32 pid;
  i32 fd;
  bool isPidfd;
};

i32 pidfdOpen(i32 pid) {
  return static_cast<i32>(syscall(SYS_pidfd_open, pid, 0));
}

bool pidfdAlive(i32 pidfd) {
  return syscall(SYS_pidfd_send_signal, pidfd, 0, nullptr, 0) == 0;
}

i32 openProcDirectory(i32 pid) {
  char path[32];
  snprintf(path, sizeof path, "/proc/%d", pid);
  return open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// A status in the form of waitpid: the exit code, or 128 + the signal.
i32 decodeWaitStatus(i32 status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return kExitCodeUnknown;
}

// The state and the exit status (waitpid form) of a process from its
// stat file, read through its /proc directory; false when it can no longer be
// read (the process was reaped) or does not parse.
bool readProcStat(i32 procDir, char& state, i32& exitStatus) {
  i32 fd = openat(procDir, "stat", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[2048];
  ssize_t n;
  do {
    n = read(fd, buffer, sizeof buffer - 1);
  } while (n < 0 && errno == EINTR);
  close(fd);
  if (n <= 0) return false;
  buffer[n] = 0;
  // The command name (field 2) may hold anything but ends at the last ')'.
  char* p = strrchr(buffer, ')');
  if (p == nullptr || p[1] != ' ') return false;
  p += 2;
  state = *p;
  // Fields 3 .. 52; the exit status is field 52.
  i32 field = 3;
  while (field < 52) {
    p = strchr(p, ' ');
    if (p == nullptr) return false;
    p++;
    field++;
  }
  char* end = nullptr;
  long value = strtol(p, &end, 10);
  if (end == p) return false;
  exitStatus = static_cast<i32>(value);
  return true;
}

// The kernel shows a zombie's exit status only to those who may trace it;
// others read 0, which must not pass for an exit code.
bool mayReadExitStatus(i32 procDir) {
  struct stat st;
  if (fstat(procDir, &st) != 0) return false;
  return geteuid() == 0 || st.st_uid == geteuid();
}

i32 exitCodeOfZombie(i32 procDir) {
  char state = 0;
  i32 status = 0;
  if (!mayReadExitStatus(procDir) || !readProcStat(procDir, state, status)) return kExitCodeUnknown;
  if (state != 'Z' && state != 'X') return kExitCodeUnknown;
  return decodeWaitStatus(status);
}

i32 exitCodeByPidfd(const Watch& w) {
  // Our own child: the kernel tells its status without reaping it, so the
  // JVM's reaper (or whoever waits for it) still gets it too.
  siginfo_t info;
  memset(&info, 0, sizeof info);
  if (syscall(SYS_waitid, P_PIDFD, w.fd, &info, WEXITED | WNOHANG | WNOWAIT, nullptr) == 0 && info.si_pid != 0) {
    if (info.si_code == CLD_EXITED) return info.si_status;
    if (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED) return 128 + info.si_status;
  }
  // Someone else's child that is still a zombie. The /proc directory is
  // opened first and then the pidfd is asked whether the process is still
  // there: only then is the directory surely that of our process (its pid
  // cannot be reused before it is reaped).
  i32 procDir = openProcDirectory(w.pid);
  if (procDir < 0) return kExitCodeUnknown;
  i32 code = pidfdAlive(w.fd) ? exitCodeOfZombie(procDir) : kExitCodeUnknown;
  close(procDir);
  return code;
}

// Waits for the end of the process; false (errno set) when the wait failed.
bool waitForEnd(const Watch& w) {
  if (w.isPidfd) {
    struct pollfd p = {w.fd, POLLIN, 0};
    for (;;) {
      i32 r = poll(&p, 1, -1);
      if (r > 0) return true;
      if (r < 0 && errno != EINTR) return false;
    }
  }
  for (;;) {
    char state = 0;
    i32 status = 0;
    if (!readProcStat(w.fd, state, status) || state == 'Z' || state == 'X') return true;
    sleepMs(kPollIntervalMs);
  }
}

i32 readExitCode(const Watch& w) {
  return w.isPidfd ? exitCodeByPidfd(w) : exitCodeOfZombie(w.fd);
}

void recordExit(i32 listenerId, i32 exitCode) {
  if (exitCode == kExitCodeUnknown) logMessage("GetExitCodeProcess failed");
  exitedProcesses().add(listenerId);
  exitedProcesses().add(exitCode);
}

void* processExitWatcher(void* argument) {
  Watch w = *static_cast<Watch*>(argument);
  delete static_cast<Watch*>(argument);
  try {
    bool waited = waitForEnd(w);
    i32 waitError = errno;
    {
      ScopedLock lock(&processListenerLock(), "ProcessExitListeners:40");
      ZMap<i64, i32>& listeners = processExitListeners();
      i32 listenerId = listeners.remove(static_cast<i64>(w.fd));
      if (!waited) {
        ZString line("WaitForSingleObject failed: ");
        line.append(waitError);
        logMessage(line);
      } else {
        recordExit(listenerId, readExitCode(w));
      }
    }
  } catch (...) {
    reportCaughtException(kUnit, kLineWatcher);
  }
  close(w.fd);
  return nullptr;
}

}  // namespace

CriticalSection& processListenerLock() {
  static CriticalSection* lock = new CriticalSection(ZString("ProcessListenerLock"));
  return *lock;
}

ZMap<i64, i32>& processExitListeners() {
  static ZMap<i64, i32>* listeners = new ZMap<i64, i32>(10);
  return *listeners;
}

ZVector<int>& exitedProcesses() {
  static ZVector<int>* exited = new ZVector<int>();
  return *exited;
}

void setProcessExitPollingOnly(bool only) {
  pollingOnly = only;
}

void registerProcessExitListener(i64 processHandle, i32 listenerId) {
  if (processHandle <= 0 || processHandle > 0x7fffffff) return;
  i32 pid = static_cast<i32>(processHandle);
  Watch w = {pid, -1, false};
  if (!pollingOnly) {
    w.fd = pidfdOpen(pid);
    w.isPidfd = w.fd >= 0;
  }
  if (w.fd < 0 && (pollingOnly || errno == ENOSYS || errno == EPERM)) {
    w.fd = openProcDirectory(pid);
    if (w.fd < 0 && errno == ENOENT) errno = ESRCH;
  }
  if (w.fd < 0) {
    if (errno == ESRCH) {
      // Gone before it could be watched: its end is known, its code not.
      ScopedLock lock(&processListenerLock(), "ProcessExitListeners:20");
      recordExit(listenerId, kExitCodeUnknown);
    }
    return;
  }
  {
    ScopedLock lock(&processListenerLock(), "ProcessExitListeners:20");
    processExitListeners().put(static_cast<i64>(w.fd), listenerId);
  }
  Watch* argument = new Watch(w);
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  i32 started = pthread_create(&thread, &attributes, processExitWatcher, argument);
  pthread_attr_destroy(&attributes);
  if (started != 0) {
    delete argument;
    ScopedLock lock(&processListenerLock(), "ProcessExitListeners:20");
    processExitListeners().remove(static_cast<i64>(w.fd));
    close(w.fd);
  }
}
