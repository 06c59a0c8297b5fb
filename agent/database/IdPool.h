#pragma once

#include "foundation/Types.h"
#include "foundation/ZVector.h"

// Index allocator of a table: hands out first, first + 1, ... and reuses
// released indexes before new ones, the last released first.
class IdPool {
 public:
  ZVector<i32> released;
  i32 next;
  i32 first;

  explicit IdPool(i32 first);

  i32 allocate();
  i32 peek();
  void release(i32 index);
  void reset();
};
