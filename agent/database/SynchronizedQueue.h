#pragma once

#include "foundation/CriticalSection.h"
#include "foundation/Types.h"
#include "foundation/ZString.h"
#include "foundation/ZVector.h"

// Texts handed from any thread (also from JVMTI callbacks that may use
// neither JNI nor ourLock) to a consumer that drains them all at once. The
// queue owns the texts it holds.
class SynchronizedQueue {
 public:
  ZVector<ZString*> items;
  CriticalSection lock;

  SynchronizedQueue();
  SynchronizedQueue(const SynchronizedQueue&) = delete;
  SynchronizedQueue& operator=(const SynchronizedQueue&) = delete;

  void push(ZString* item);
  // Moves every queued text, in queue order, to the end of out (which then
  // owns them); the queue is empty afterwards.
  void drainTo(ZVector<ZString*>& out);
};
