#include "foundation/CriticalSection.h"

#include <sys/syscall.h>
#include <unistd.h>

#include "foundation/Fatal.h"

CriticalSection::CriticalSection(const ZString& name) : name(name) {
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&section, &attributes);
  pthread_mutexattr_destroy(&attributes);
}

CriticalSection::~CriticalSection() { pthread_mutex_destroy(&section); }

bool CriticalSection::isHeldByCurrentThread() const {
  // The owner's thread id, kept by the C library's recursive mutex.
  return __atomic_load_n(&section.__data.__owner, __ATOMIC_RELAXED) == static_cast<int>(syscall(SYS_gettid));
}

// Never freed:
// the JVM may call in while static destructors run.
CriticalSection& ourLock = *new CriticalSection(ZString("ourLock"));

void requireOurLockFree(const char* unit, i32 line) {
  if (ourLock.isHeldByCurrentThread()) assertionFailed("assertion failed", unit, line);
}
