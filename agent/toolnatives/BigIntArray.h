#pragma once

#include "foundation/Types.h"
#include "foundation/ZString.h"

// One flat, zero-filled block of 32-bit entries allocated at once. Logs its
// size with the process's memory figures before and after allocating, so the
// log of a large computation shows where its memory went. No bounds checks:
// owners index data themselves.
class BigIntArray {
 public:
  BigIntArray(const ZString& name, i32 n);
  ~BigIntArray();
  BigIntArray(const BigIntArray&) = delete;
  BigIntArray& operator=(const BigIntArray&) = delete;

  u32& operator[](i64 index) { return data[index]; }
  u32 operator[](i64 index) const { return data[index]; }

  u32* data;
  i32 size;
};
