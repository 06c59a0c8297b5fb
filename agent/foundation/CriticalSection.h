#pragma once

#include <pthread.h>

#include "foundation/ZString.h"

// A named, re-entrant lock: the thread that holds it may take it again and
// must leave it as often as it entered. Taken through ScopedLock. Waiting is
// unbounded.
class CriticalSection {
 public:
  pthread_mutex_t section;
  ZString name;  // a label only

  explicit CriticalSection(const ZString& name);
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;
  ~CriticalSection();

  void enter() { pthread_mutex_lock(&section); }
  void leave() { pthread_mutex_unlock(&section); }
};

// The process-wide lock "ourLock": the profiling database, the mode words,
// the thread set. Never destroyed.
extern CriticalSection& ourLock;

#include "foundation/ScopedLock.h"
