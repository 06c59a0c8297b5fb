#pragma once

#include "state/JavaGlobals.h"

// Sets recordersMustLock for one scope and restores the value it had before
// on every way out, so that a nested scope (a clearing inside a start) does
// not turn the flag off under its caller. Used with ourLock held.
class RecordersMustLock {
 public:
  RecordersMustLock() : saved(recordersMustLock.exchange(true)) {}
  ~RecordersMustLock() { recordersMustLock.store(saved); }
  RecordersMustLock(const RecordersMustLock&) = delete;
  RecordersMustLock& operator=(const RecordersMustLock&) = delete;

 private:
  const bool saved;
};
