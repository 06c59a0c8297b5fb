/*
 * Serves indexes from a stack of released ones, then from a counter; peek shows the next without
 * taking it.
 */
#include "database/IdPool.h"

IdPool::IdPool(i32 first) : next(first), first(first) {}

i32 IdPool::allocate() {
  if (released.size == 0) {
    return next++;
  }
  return released.pop();
}

i32 IdPool::peek() {
  if (released.size == 0) {
    return next;
  }
  return released.peek();
}

void IdPool::release(i32 index) { released.add(index); }

void IdPool::reset() {
  released.size = 0;
  next = first;
}
