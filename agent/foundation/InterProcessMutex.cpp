#include "foundation/InterProcessMutex.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/AgentLog.h"
#include "foundation/Fatal.h"
#include "foundation/WinTime.h"

namespace {
constexpr const char* kUnit = "InterProcessMutex";
constexpr i32 kLineNullName = 30;
constexpr i32 kLineNullMutex = 39;

// Lock files live below the machine's /tmp, which every process of the
// machine sees the same whatever its own temporary directory is.
constexpr const char* kGlobalDirectory = "/tmp/.zorvane-mutexes";
constexpr const char* kLocalDirectoryPrefix = "/tmp/.zorvane-mutexes-";
constexpr const char* kGlobalPrefix = "Global\\";
constexpr const char* kLocalPrefix = "Local\\";

bool startsWith(const char* text, const char* prefix) {
  return strncmp(text, prefix, strlen(prefix)) == 0;
}

bool isGlobalName(const char* name) {
  return startsWith(name, kGlobalPrefix);
}

ZString localDirectory() {
  ZString dir(kLocalDirectoryPrefix);
  dir.append(static_cast<long long>(geteuid()));
  return dir;
}

// The shared directory: created open to all users with the sticky bit, like
// /tmp itself, so that nobody can remove or replace another user's lock file.
bool ensureGlobalDirectory() {
  if (mkdir(kGlobalDirectory, 0777) == 0) {
    chmod(kGlobalDirectory, 01777);
  }
  struct stat st;
  return lstat(kGlobalDirectory, &st) == 0 && S_ISDIR(st.st_mode);
}

// The private directory: ours, no symbolic link, writable by nobody else.
bool ensureLocalDirectory(const ZString& dir) {
  mkdir(dir.text, 0700);
  struct stat st;
  return lstat(dir.text, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
         (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Takes the flock within waitMs; false when another holder keeps it longer
// (or the lock cannot be taken at all).
bool lockFileWithin(i32 fd, i32 waitMs) {
  const i64 deadline = getTimeNs() / 1000000 + waitMs;
  i32 pause = 1;
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      return true;
    }
    if (errno == EINTR) {
      continue;
    }
    if (errno != EWOULDBLOCK || getTimeNs() / 1000000 >= deadline) {
      return false;
    }
    sleepMs(pause);
    if (pause < 50) {
      pause *= 2;
    }
  }
}

i32 openNoFollow(const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = open(path, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}
}  // namespace

ZString interProcessMutexPath(const char* name) {
  if (name == nullptr) {
    return ZString();
  }
  bool global = isGlobalName(name);
  const char* rest = name;
  if (global) {
    rest += strlen(kGlobalPrefix);
  } else if (startsWith(name, kLocalPrefix)) {
    rest += strlen(kLocalPrefix);
  }
  if (rest[0] == 0 || strchr(rest, '/') != nullptr) {
    return ZString();
  }
  ZString path(global ? ZString(kGlobalDirectory) : localDirectory());
  path.append('/');
  path.append(rest);
  path.append(".lock");
  return path;
}

i32 createOrOpenMutex(const char* name) {
  ZString path = interProcessMutexPath(name);
  if (path.length == 0) {
    return -1;
  }
  bool global = isGlobalName(name);
  if (global ? !ensureGlobalDirectory() : !ensureLocalDirectory(localDirectory())) {
    return -1;
  }
  // Other users' processes only need to read a machine-wide lock file: an
  // flock works on a read-only descriptor.
  mode_t mode = global ? 0644 : 0600;
  bool created = true;
  i32 fd = openNoFollow(path.text, O_RDWR | O_CREAT, mode);
  if (fd < 0) {
    created = false;
    fd = openNoFollow(path.text, O_RDONLY, 0);
  }
  if (fd < 0) {
    return -1;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return -1;
  }
  if (created && global && st.st_uid == geteuid()) {
    fchmod(fd, mode);
  }
  return fd;
}

InterProcessMutex::InterProcessMutex(const char* name, i32 waitMs) : handle(-1), waitMs(waitMs) {
  pthread_mutex_init(&inProcess, nullptr);
  if (name == nullptr) {
    assertionFailed("assertion failed: value is NULL", kUnit, kLineNullName);
  }
  this->name = ZString(name);
  handle = createOrOpenMutex(name);
}

InterProcessMutex::~InterProcessMutex() {
  if (handle >= 0) {
    close(handle);
  }
  pthread_mutex_destroy(&inProcess);
}

void InterProcessMutex::lock() {
  if (handle < 0) {
    return;
  }
  pthread_mutex_lock(&inProcess);
  // A holder that died released its lock with its descriptors: the wait
  // then ends like the wait for an abandoned mutex.
  // Once a wait ran out, the mutex counts as one that could not be made:
  // later locks only try, so that a foreign holder costs one wait, not one
  // per use.
  fileLocked = lockFileWithin(handle, gaveUp ? 0 : waitMs);
  if (!fileLocked && !gaveUp) {
    gaveUp = true;
    ZString warning("warning: mutex \"");
    warning.append(name);
    warning.append("\" is held by another process; going on without it after ");
    warning.append(static_cast<long long>(waitMs));
    warning.append(" ms");
    logMessage(warning);
  }
}

void InterProcessMutex::unlock() {
  if (handle < 0) {
    return;
  }
  if (fileLocked) {
    flock(handle, LOCK_UN);
    fileLocked = false;
  }
  pthread_mutex_unlock(&inProcess);
}

InterProcessMutexGuard::InterProcessMutexGuard(InterProcessMutex* mutex) : mutex(mutex) {
  if (mutex == nullptr) {
    assertionFailed("assertion failed: value is NULL", kUnit, kLineNullMutex);
  }
  mutex->lock();
}

InterProcessMutexGuard::~InterProcessMutexGuard() {
  mutex->unlock();
}
