#pragma once

#include "foundation/Types.h"

// A fixed-capacity ring that keeps the last `capacity` records appended,
// addressed by an ever-growing absolute index: record i (start <= i < end)
// lives in data[i % capacity]. All records are made up front and never
// move. It takes no lock.
template <class T>
class ZRollingArray {
 public:
  T* data;
  i32 capacity;  // at least 1
  i32 start = 0;  // absolute index of the oldest record held
  i32 end = 0;    // absolute index one past the newest record

  // The empty value is accepted for symmetry with ZIntChunkMap; records are
  // default-constructed.
  ZRollingArray(i32 capacity, const T& emptyValue) : data(new T[capacity]), capacity(capacity) {}
  ZRollingArray(const ZRollingArray&) = delete;
  ZRollingArray& operator=(const ZRollingArray&) = delete;
  ~ZRollingArray() { delete[] data; }

  // The record that now has absolute index end - 1. It keeps whatever its
  // slot held before (the caller resets it); when the ring was full the
  // oldest record is dropped and its slot is the one reused.
  T& append() {
    const i32 slot = end % capacity;
    end++;
    if (end - start > capacity) {
      start++;
    }
    return data[slot];
  }

  // The record of an absolute index inside the window, else null.
  T* get(i32 index) {
    if (index < start || index >= end) {
      return nullptr;
    }
    return &data[index % capacity];
  }

  // Empties the window; absolute indexes continue from end.
  void clear() { start = end; }
};
