/*
 * Collects text pointers under one lock; a drain copies them out and zeroes the size, without
 * deleting any text.
 */
#include "database/SynchronizedQueue.h"

#include "foundation/ScopedLock.h"

SynchronizedQueue::SynchronizedQueue() : lock(ZString("SynchronizedQueueLock")) {}

void SynchronizedQueue::push(ZString* item) {
  ScopedLock guard(&lock, "SynchronizedQueue:17");
  items.add(item);
}

void SynchronizedQueue::drainTo(ZVector<ZString*>& out) {
  ScopedLock guard(&lock, "SynchronizedQueue:26");
  out.addAll(items);
  items.size = 0;
}
