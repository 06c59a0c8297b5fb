#include "core/ProcessExitListeners.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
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

#ifndef P_PIDFD
#define P_PIDFD 3
#endif

namespace {

constexpr const char* kUnit = "ProcessExitListeners";
constexpr i32 kLineWatcher = 40;
constexpr i32 kPollIntervalMs = 10;
constexpr i32 kMaxPollIntervalMs = 1000;
// The /proc entries read per 10 ms of the polling interval.
constexpr i32 kEntriesPerInterval = 64;
constexpr i32 kMaxDescriptorBudget = 256;
constexpr i32 kExitCodeUnknown = -1;

std::atomic<bool> pollingOnly{false};
std::atomic<i32> budgetOverride{-1};

// One watched process and the registrations it answers. The watcher thread
// alone removes a watch (and closes its descriptor); everything else about
// it changes under the lock.
struct Watch {
  i32 pid;
  i32 pidfd;      // -1: watched through its /proc entry
  std::atomic<i64> startTime;  // of the process (/proc) when pidfd is -1; -1 unknown
  ZVector<i32> listenerIds;
};

// Under processListenerLock.
ZVector<Watch*>& watches() {
  static ZVector<Watch*>* all = new ZVector<Watch*>();
  return *all;
}
i32 descriptorsInUse = 0;
bool watcherStarted = false;
i32 wakeFd = -1;

i32 pidfdOpen(i32 pid) {
  return static_cast<i32>(syscall(SYS_pidfd_open, pid, 0));
}

// Whether the process behind the pidfd has not been reaped yet (a process
// of another user answers EPERM, and is there too).
bool pidfdStillThere(i32 pidfd) {
  return syscall(SYS_pidfd_send_signal, pidfd, 0, nullptr, 0) == 0 || errno == EPERM;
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

struct ProcStat {
  char state = 0;
  i64 startTime = -1;
  i32 exitStatus = 0;  // waitpid form; the kernel shows it in a zombie's entry
};

// The fields of a process's stat file, read relative to dir (a /proc/<pid>
// directory, or AT_FDCWD with the whole path); false when it cannot be read,
// with errno ENOENT or ESRCH when the process was reaped (anything else, such
// as no descriptor left, may pass).
bool readProcStat(i32 dir, const char* path, ProcStat& out) {
  i32 fd = openat(dir, path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[2048];
  ssize_t n;
  do {
    n = read(fd, buffer, sizeof buffer - 1);
  } while (n < 0 && errno == EINTR);
  const i32 readError = n < 0 ? errno : ESRCH;
  close(fd);
  if (n <= 0) {
    errno = readError;
    return false;
  }
  buffer[n] = 0;
  errno = EINVAL;
  // The command name (field 2) may hold anything but ends at the last ')'.
  char* p = strrchr(buffer, ')');
  if (p == nullptr || p[1] != ' ') return false;
  p += 2;
  out.state = *p;
  // Fields 3 .. 52: the start time is field 22, the exit status field 52.
  for (i32 field = 3; field < 52; field++) {
    p = strchr(p, ' ');
    if (p == nullptr) return false;
    p++;
    if (field + 1 == 22) out.startTime = strtoll(p, nullptr, 10);
  }
  char* end = nullptr;
  long value = strtol(p, &end, 10);
  if (end == p) return false;
  out.exitStatus = static_cast<i32>(value);
  return true;
}

bool readProcStatOf(i32 pid, ProcStat& out) {
  char path[40];
  snprintf(path, sizeof path, "/proc/%d/stat", pid);
  return readProcStat(AT_FDCWD, path, out);
}

bool isReaped(i32 error) { return error == ENOENT || error == ESRCH; }

bool hasEnded(const ProcStat& st) { return st.state == 'Z' || st.state == 'X'; }

// The kernel shows a zombie's exit status only to those who may trace it;
// others read 0, which must not pass for an exit code.
bool mayReadExitStatus(uid_t owner) { return geteuid() == 0 || owner == geteuid(); }

i32 exitCodeOfZombie(const ProcStat& st, uid_t owner) {
  if (!mayReadExitStatus(owner) || !hasEnded(st)) return kExitCodeUnknown;
  return decodeWaitStatus(st.exitStatus);
}

i32 exitCodeOfSiginfo(const siginfo_t& info) {
  if (info.si_code == CLD_EXITED) return info.si_status;
  if (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED) return 128 + info.si_status;
  return kExitCodeUnknown;
}

i32 exitCodeByPidfd(const Watch& w) {
  // Our own child: the kernel tells its status without reaping it, so the
  // JVM's reaper (or whoever waits for it) still gets it too.
  siginfo_t info;
  memset(&info, 0, sizeof info);
  if (syscall(SYS_waitid, P_PIDFD, w.pidfd, &info, WEXITED | WNOHANG | WNOWAIT, nullptr) == 0 && info.si_pid != 0) {
    return exitCodeOfSiginfo(info);
  }
  // Someone else's child that is still a zombie. The /proc directory is
  // opened first and then the pidfd is asked whether the process is still
  // there: only then is the directory surely that of our process (its pid
  // cannot be reused before it is reaped).
  i32 procDir = openProcDirectory(w.pid);
  if (procDir < 0) return kExitCodeUnknown;
  i32 code = kExitCodeUnknown;
  ProcStat st;
  struct stat owner;
  if (fstat(procDir, &owner) == 0 && readProcStat(procDir, "stat", st) && pidfdStillThere(w.pidfd)) {
    code = exitCodeOfZombie(st, owner.st_uid);
  }
  close(procDir);
  return code;
}

// A watch without a pidfd: whether its process has ended, and then its
// code. The start time tells the process from a later one with its pid (a
// watch that could not learn it at registration takes the first one seen).
bool endedByProc(Watch& w, i32& code) {
  code = kExitCodeUnknown;
  const i32 pid = w.pid;
  ProcStat st;
  if (!readProcStatOf(pid, st)) return isReaped(errno);
  if (w.startTime < 0) w.startTime = st.startTime;
  if (st.startTime != w.startTime) return true;  // reaped, and the pid taken again
  if (!hasEnded(st)) return false;
  siginfo_t info;
  memset(&info, 0, sizeof info);
  if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) {
    code = exitCodeOfSiginfo(info);
    return true;
  }
  char path[32];
  snprintf(path, sizeof path, "/proc/%d", pid);
  struct stat owner;
  if (stat(path, &owner) == 0) code = exitCodeOfZombie(st, owner.st_uid);
  return true;
}

// Whether the watch is that of the process that has pid now (it has not been
// reaped since). Under the lock.
bool watchesProcess(const Watch& w, i32 pid) {
  if (w.pid != pid) return false;
  if (w.pidfd >= 0) return pidfdStillThere(w.pidfd);
  ProcStat st;
  return readProcStatOf(pid, st) && (w.startTime < 0 || st.startTime == w.startTime);
}

i32 descriptorBudget() {
  const i32 forced = budgetOverride.load();
  if (forced >= 0) return forced;
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kMaxDescriptorBudget;
  const rlim_t eighth = limit.rlim_cur / 8;
  return eighth < 1 ? 1 : eighth > kMaxDescriptorBudget ? kMaxDescriptorBudget : static_cast<i32>(eighth);
}

void recordExit(i32 listenerId, i32 exitCode) {
  if (exitCode == kExitCodeUnknown) logMessage("GetExitCodeProcess failed");
  exitedProcesses().add(listenerId);
  exitedProcesses().add(exitCode);
}

void wakeWatcher() {
  if (wakeFd < 0) return;
  const u64 one = 1;
  ssize_t ignored = write(wakeFd, &one, sizeof one);
  (void)ignored;
}

// How long the watcher may sleep: without watches through /proc until a
// pidfd or the wake-up descriptor stirs; with them, 10 ms per 64 entries.
i32 pollTimeoutMs(i32 procWatches) {
  if (procWatches == 0) return wakeFd < 0 ? kPollIntervalMs : -1;
  const i64 interval = static_cast<i64>(kPollIntervalMs) * ((procWatches + kEntriesPerInterval - 1) / kEntriesPerInterval);
  return interval > kMaxPollIntervalMs ? kMaxPollIntervalMs : static_cast<i32>(interval);
}

// What one round of the watcher saw ended: the watch and its code.
struct Ended {
  Watch* watch;
  i32 code;
};

// One round: wait for a pidfd, the wake-up or the interval; then answer the
// registrations of every process that ended.
void watchRound(ZVector<pollfd>& fds, ZVector<Watch*>& polled, ZVector<Watch*>& byProc, ZVector<Ended>& ended) {
  fds.removeRange(0, fds.size);
  polled.removeRange(0, polled.size);
  byProc.removeRange(0, byProc.size);
  ended.removeRange(0, ended.size);
  i32 timeout;
  i32 first;  // the index of the first pidfd (after the wake-up descriptor)
  {
    ScopedLock lock(&processListenerLock(), "ProcessExitListeners:40");
    if (wakeFd >= 0) fds.add(pollfd{wakeFd, POLLIN, 0});
    first = fds.size;
    for (i32 i = 0; i < watches().size; i++) {
      Watch* w = watches().get(i);
      if (w->pidfd >= 0) {
        fds.add(pollfd{w->pidfd, POLLIN, 0});
        polled.add(w);
      } else {
        byProc.add(w);
      }
    }
    timeout = pollTimeoutMs(byProc.size);
  }
  const i32 r = poll(fds.data, static_cast<nfds_t>(fds.size), timeout);
  if (r < 0 && errno != EINTR) {
    ZString line("WaitForSingleObject failed: ");
    line.append(errno);
    logMessage(line);
    usleep(kPollIntervalMs * 1000);
    return;
  }
  if (first == 1 && (fds.get(0).revents & POLLIN) != 0) {
    u64 count;
    ssize_t ignored = read(fds.get(0).fd, &count, sizeof count);
    (void)ignored;
  }
  // The codes are read without the lock: only this thread removes watches.
  for (i32 i = 0; i < polled.size; i++) {
    if (fds.get(first + i).revents != 0) ended.add(Ended{polled.get(i), exitCodeByPidfd(*polled.get(i))});
  }
  for (i32 i = 0; i < byProc.size; i++) {
    i32 code;
    if (endedByProc(*byProc.get(i), code)) ended.add(Ended{byProc.get(i), code});
  }
  if (ended.size == 0) return;
  ScopedLock lock(&processListenerLock(), "ProcessExitListeners:40");
  for (i32 i = 0; i < ended.size; i++) {
    Watch* w = ended.get(i).watch;
    for (i32 k = 0; k < w->listenerIds.size; k++) recordExit(w->listenerIds.get(k), ended.get(i).code);
    for (i32 k = 0; k < watches().size; k++) {
      if (watches().get(k) == w) {
        watches().removeRange(k, k + 1);
        break;
      }
    }
    if (w->pidfd >= 0) {
      close(w->pidfd);
      descriptorsInUse--;
    }
    delete w;
  }
}

void* processExitWatcher(void*) {
  ZVector<pollfd> fds;
  ZVector<Watch*> polled;
  ZVector<Watch*> byProc;
  ZVector<Ended> ended;
  for (;;) {
    try {
      watchRound(fds, polled, byProc, ended);
    } catch (...) {
      reportCaughtException(kUnit, kLineWatcher);
      usleep(kPollIntervalMs * 1000);
    }
  }
  return nullptr;
}

// Starts the watcher thread once; a failed start is logged and tried again
// at the next registration. Under the lock.
void ensureWatcher() {
  if (watcherStarted) return;
  if (wakeFd < 0) wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  const i32 started = pthread_create(&thread, &attributes, processExitWatcher, nullptr);
  pthread_attr_destroy(&attributes);
  if (started != 0) {
    logMessage(ZString("warning: the process-exit watcher thread could not be started: ") + strerror(started));
    return;
  }
  watcherStarted = true;
}

}  // namespace

CriticalSection& processListenerLock() {
  static CriticalSection* lock = new CriticalSection(ZString("ProcessListenerLock"));
  return *lock;
}

ZVector<int>& exitedProcesses() {
  static ZVector<int>* exited = new ZVector<int>();
  return *exited;
}

void setProcessExitPollingOnly(bool only) {
  pollingOnly = only;
}

void setProcessExitDescriptorBudget(i32 budget) {
  budgetOverride = budget;
}

i32 pendingProcessExitListeners() {
  ScopedLock lock(&processListenerLock(), "ProcessExitListeners:60");
  i32 n = 0;
  for (i32 i = 0; i < watches().size; i++) n += watches().get(i)->listenerIds.size;
  return n;
}

i32 watchedProcessCount() {
  ScopedLock lock(&processListenerLock(), "ProcessExitListeners:60");
  return watches().size;
}

i32 processExitDescriptors() {
  ScopedLock lock(&processListenerLock(), "ProcessExitListeners:60");
  return descriptorsInUse;
}

void registerProcessExitListener(i64 processHandle, i32 listenerId) {
  if (processHandle <= 0 || processHandle > 0x7fffffff) return;
  const i32 pid = static_cast<i32>(processHandle);
  ScopedLock lock(&processListenerLock(), "ProcessExitListeners:20");
  // The process is watched already: its end answers this registration too.
  for (i32 i = 0; i < watches().size; i++) {
    Watch* w = watches().get(i);
    if (watchesProcess(*w, pid)) {
      w->listenerIds.add(listenerId);
      ensureWatcher();
      return;
    }
  }
  i32 pidfd = -1;
  bool gone = false;
  if (!pollingOnly && descriptorsInUse < descriptorBudget()) {
    pidfd = pidfdOpen(pid);
    gone = pidfd < 0 && errno == ESRCH;
  }
  ProcStat st;
  if (pidfd < 0 && !gone && !readProcStatOf(pid, st)) gone = isReaped(errno);
  if (gone) {
    // Gone before it could be watched: its end is known, its code not.
    recordExit(listenerId, kExitCodeUnknown);
    return;
  }
  Watch* w = new Watch;
  w->pid = pid;
  w->pidfd = pidfd;
  w->startTime = pidfd >= 0 ? -1 : st.startTime;
  w->listenerIds.add(listenerId);
  watches().add(w);
  if (pidfd >= 0) descriptorsInUse++;
  ensureWatcher();
  wakeWatcher();
}
