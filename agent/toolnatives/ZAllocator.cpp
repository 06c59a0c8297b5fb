/*
 * Hands out zero-filled arrays of 32-bit entries, stopping on counts below one.
 */
#include "toolnatives/ZAllocator.h"

#include "foundation/Fatal.h"

namespace {
constexpr i32 kLineCount = 13;
}

u32* ZAllocator::allocate(i32 n) {
  if (n < 1) assertionFailed("assertion failed", "ZAllocator.cpp", kLineCount);
  return new u32[static_cast<size_t>(n)]();
}
