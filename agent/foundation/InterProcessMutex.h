#pragma once

#include <pthread.h>

#include "foundation/Types.h"
#include "foundation/ZString.h"

// A mutex shared by the processes of the machine, named like a Windows
// mutex: "Global\<name>" is machine-wide (a lock file in a directory that
// every user shares), "Local\<name>" and a name without prefix are per user
// (a lock file in a directory private to the user). The lock is an flock on
// the file plus a mutex inside the process. A holder that dies releases it;
// the next waiter then simply acquires it, as with an abandoned mutex. When
// the lock file can be neither created nor opened, lock and unlock do
// nothing and the caller proceeds without the mutex. Any process of the
// machine can take a machine-wide lock file, so the wait for it is bounded:
// after kInterProcessLockWaitMs a warning is logged and the caller proceeds
// without the lock, as when the mutex cannot be made; from then on that
// instance only tries the lock file, without waiting.
inline constexpr i32 kInterProcessLockWaitMs = 5000;

class InterProcessMutex {
 public:
  // waitMs bounds the wait for a lock file that another process holds.
  explicit InterProcessMutex(const char* name, i32 waitMs = kInterProcessLockWaitMs);
  ~InterProcessMutex();
  InterProcessMutex(const InterProcessMutex&) = delete;
  InterProcessMutex& operator=(const InterProcessMutex&) = delete;

  bool isValid() const { return handle >= 0; }
  void lock();
  void unlock();

  // The lock file's descriptor; -1 when neither creating nor opening worked.
  i32 handle;

 private:
  pthread_mutex_t inProcess;
  ZString name;
  i32 waitMs;
  // The lock file is locked by this process (not after a wait that ran out).
  bool fileLocked = false;
  // A wait ran out once: later locks only try.
  bool gaveUp = false;
};

// Locks in the constructor and unlocks when the scope ends, also when a
// fatal error unwinds it. A null mutex is fatal.
class InterProcessMutexGuard {
 public:
  explicit InterProcessMutexGuard(InterProcessMutex* mutex);
  ~InterProcessMutexGuard();
  InterProcessMutexGuard(const InterProcessMutexGuard&) = delete;
  InterProcessMutexGuard& operator=(const InterProcessMutexGuard&) = delete;

 private:
  InterProcessMutex* mutex;
};

// The lock file that stands for a mutex name; empty for a name that cannot
// be mapped (an empty name, or one holding '/' or NUL).
ZString interProcessMutexPath(const char* name);
// Creates, or else opens, the lock file of a mutex name: its descriptor,
// or -1. Neither step follows a symbolic link.
i32 createOrOpenMutex(const char* name);
