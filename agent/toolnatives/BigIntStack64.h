#pragma once

#include "foundation/Types.h"
#include "toolnatives/BigIntArray64.h"

// A stack of 32-bit values over a chunked array: no single large block is
// ever needed, and emptying it keeps its chunks for the next use.
class BigIntStack64 {
 public:
  BigIntStack64() : count(0) {}

  // Writes at index count; an index that overflowed to a negative number
  // fails the chunked array's assertion.
  void push(i32 value) {
    values.set(count, static_cast<u32>(value));
    count++;
  }
  i32 get(i32 index) { return static_cast<i32>(values.get(index)); }
  void clear() { count = 0; }

  BigIntArray64 values;
  i32 count;
};
