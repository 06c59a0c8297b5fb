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
// nothing and the caller proceeds without the mutex.
class InterProcessMutex {
 public:
  explicit InterProcessMutex(const char* name);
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
