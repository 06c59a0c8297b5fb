#pragma once

#include "foundation/Types.h"

// Allocates the reference lists that a reference table keeps apart from its
// packed storage.
class ZAllocator {
 public:
  // n zero-filled 32-bit entries; n below 1 is a fatal assertion.
  u32* allocate(i32 n);
  void release(u32* block) { delete[] block; }
};
