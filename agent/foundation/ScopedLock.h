#pragma once

#include "foundation/CriticalSection.h"

// Holds a CriticalSection for one scope, released on every way out of it,
// including the unwinding of a fatal error. A null section locks nothing
// (for code whose caller may already hold the lock). The location names the
// call site ("JvmtiAgent:322") for readers of the code; it is not kept.
//
// Functions that must run under ourLock take the caller's guard as a
// ScopedLock& parameter, as proof that the lock is held.
class ScopedLock {
 public:
  CriticalSection* section;

  ScopedLock(CriticalSection* section, const char* location) : section(section) {
    if (section != nullptr) section->enter();
  }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;
  ~ScopedLock() {
    if (section != nullptr) section->leave();
  }
};
