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
  // The calling thread holds the section (for the checks of the lock rules).
  bool isHeldByCurrentThread() const;
};

// The process-wide lock "ourLock": the profiling database, the mode words,
// the thread set. Never destroyed.
//
// The JVM stops a thread at its next entry into the VM (nearly every JNI and
// JVMTI call) for safepoints, handshakes, JVMTI suspension and the
// reallocation of objects that compiled code keeps in registers; a thread
// stopped there keeps the locks it holds. So that no stopped thread holds a
// lock that the thread that stops it, or its events, wait for:
// - The JVMTI calls that stop the other threads for a while are made under
//   ourLock: thread suspension, and the heap walks over untagged objects,
//   which first reallocate such objects and raise allocation events (and
//   object frees) on the walking thread that take ourLock again. No thread
//   that they stop can be inside ourLock.
// - ourLock may be held across other JNI and JVMTI calls, but never across
//   RedefineClasses or RetransformClasses (the class-file load hook takes
//   ourLock, and a redefinition waits for another thread's redefinition of
//   the same class) nor across calls into Java code (which take Java monitors
//   that a thread waiting for ourLock may hold).
// - Every other lock is a leaf: no JNI or JVMTI call and no other lock is
//   taken under it (the object enumerator's, JavaObjectMapLock,
//   JavaObjectMapLock3, the queue of unloaded classes, the log), or an outer
//   lock that is never taken with ourLock held, nor by an event handler, a
//   heap walk or a thread that stops others: the probe registration lock and
//   the callback installation lock (held across retransformations, by the
//   runtime's natives), JavaObjectMapLock2 (across the object-id tag calls,
//   by the object-map natives) and ProcessListenerLock (by those natives and
//   the process watchers, which are no Java threads).
extern CriticalSection& ourLock;

// A redefinition, a retransformation or a call into Java code is about to
// start: the calling thread must not hold ourLock (fatal "assertion failed"
// at unit:line otherwise).
void requireOurLockFree(const char* unit, i32 line);

#include "foundation/ScopedLock.h"
