#pragma once

#include "foundation/Types.h"

// A ring that keeps the last `capacity` records appended, addressed by an
// ever-growing absolute index: record i (start <= i < end) lives in slot
// i % capacity. Memory follows the records appended, not the capacity: the
// slots are made in chunks of 256 as the ring first reaches them (the chunk
// table grows by doubling), so a large capacity costs nothing until records
// arrive. A record never moves once made. It takes no lock.
template <class T>
class ZRollingArray {
 public:
  static constexpr i32 kChunkRecords = 256;

  T** chunks = nullptr;  // chunkCount entries; null: a chunk not made yet
  i32 chunkCount = 0;
  i32 capacity;   // at least 1
  i32 start = 0;  // absolute index of the oldest record held
  i32 end = 0;    // absolute index one past the newest record

  // The empty value is accepted for symmetry with ZIntChunkMap; records are
  // default-constructed.
  ZRollingArray(i32 capacity, const T& emptyValue) : capacity(capacity) {}
  ZRollingArray(const ZRollingArray&) = delete;
  ZRollingArray& operator=(const ZRollingArray&) = delete;
  ~ZRollingArray() {
    for (i32 c = 0; c < chunkCount; c++) delete[] chunks[c];
    delete[] chunks;
  }

  // The record that now has absolute index end - 1. It keeps whatever its
  // slot held before (the caller resets it); when the ring was full the
  // oldest record is dropped and its slot is the one reused.
  T& append() {
    T& record = made(end % capacity);
    end++;
    if (end - start > capacity) {
      start++;
    }
    return record;
  }

  // The record of an absolute index inside the window, else null.
  T* get(i32 index) {
    if (index < start || index >= end) {
      return nullptr;
    }
    return &slot(index % capacity);
  }

  // Empties the window; absolute indexes continue from end.
  void clear() { start = end; }

  // The record in a slot that the ring has reached (0 <= s < capacity).
  T& slot(i32 s) { return chunks[s / kChunkRecords][s % kChunkRecords]; }

  // Records made so far.
  i64 madeRecords() const {
    i64 count = 0;
    for (i32 c = 0; c < chunkCount; c++) {
      if (chunks[c] != nullptr) count += chunkSize(c);
    }
    return count;
  }

 private:
  i32 chunkSize(i32 c) const {
    const i64 left = static_cast<i64>(capacity) - static_cast<i64>(c) * kChunkRecords;
    return left < kChunkRecords ? static_cast<i32>(left) : kChunkRecords;
  }

  T& made(i32 s) {
    const i32 c = s / kChunkRecords;
    if (c >= chunkCount) {
      const i32 most = static_cast<i32>((static_cast<i64>(capacity) + kChunkRecords - 1) / kChunkRecords);
      i64 grown = chunkCount < 4 ? 4 : static_cast<i64>(chunkCount) * 2;
      if (grown < c + 1) grown = c + 1;
      if (grown > most) grown = most;
      T** table = new T*[grown];
      for (i32 i = 0; i < grown; i++) table[i] = i < chunkCount ? chunks[i] : nullptr;
      delete[] chunks;
      chunks = table;
      chunkCount = static_cast<i32>(grown);
    }
    if (chunks[c] == nullptr) chunks[c] = new T[chunkSize(c)];
    return chunks[c][s % kChunkRecords];
  }
};
