#pragma once

#include "foundation/Types.h"
#include "foundation/ZMap.h"
#include "foundation/ZString.h"

// A small value per object (8 or 16 bits); the largest value of T marks an
// object whose full value lives in the overflow map.
template <typename T>
class OverflowArray {
 public:
  static constexpr u32 kMarker = static_cast<T>(~static_cast<T>(0));

  explicit OverflowArray(i32 n) : values(nullptr), overflow(10), N(n) {
    values = new T[static_cast<size_t>(n < 0 ? 0 : n)]();
  }
  ~OverflowArray() { delete[] values; }
  OverflowArray(const OverflowArray&) = delete;
  OverflowArray& operator=(const OverflowArray&) = delete;

  // N, the overflow entry count and their share of N in percent.
  ZString statistics() const {
    ZString text;
    i64 entries = overflow.size;
    text.append(static_cast<long long>(N));
    text.append(" ");
    text.append(static_cast<long long>(entries));
    text.append(" (");
    text.append(static_cast<long long>(N > 0 ? entries * 100 / N : 0));
    text.append("%)");
    return text;
  }

  T* values;
  ZMap<i32, i32> overflow;
  i32 N;
};
