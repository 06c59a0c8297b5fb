#pragma once

#include <pthread.h>

#include "foundation/ZString.h"

// A named, re-entrant lock: the thread that holds it may take it again and
// must leave it as often as it entered. Taken through ScopedLock. Waiting is
// unbounded. With a spin count, a thread that finds the lock held tries
// again that many times before it sleeps (for locks held only for a few
// instructions by many threads).
class CriticalSection {
 public:
  pthread_mutex_t section;
  ZString name;  // a label only
  i32 spinCount;

  explicit CriticalSection(const ZString& name, i32 spinCount = 0);
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;
  ~CriticalSection();

  void enter() {
    // While spinning only a free lock is tried, so that the waiters do not
    // pull its cache line away from the holder.
    for (i32 i = 0; i < spinCount; i++) {
      if (__atomic_load_n(&section.__data.__lock, __ATOMIC_RELAXED) == 0 && pthread_mutex_trylock(&section) == 0) {
        return;
      }
      __builtin_ia32_pause();
    }
    pthread_mutex_lock(&section);
  }
  void leave() { pthread_mutex_unlock(&section); }
};

// The process-wide lock "ourLock": the profiling database, the mode words,
// the thread set. Never destroyed.
extern CriticalSection& ourLock;

#include "foundation/ScopedLock.h"
