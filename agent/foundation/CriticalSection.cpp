#include "foundation/CriticalSection.h"

CriticalSection::CriticalSection(const ZString& name) : name(name) {
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&section, &attributes);
  pthread_mutexattr_destroy(&attributes);
}

CriticalSection::~CriticalSection() { pthread_mutex_destroy(&section); }

// Never freed:
// the JVM may call in while static destructors run.
CriticalSection& ourLock = *new CriticalSection(ZString("ourLock"));
