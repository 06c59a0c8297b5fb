#pragma once

#include <memory>

#include "foundation/Fatal.h"
#include "foundation/Types.h"

// Records addressed by a non-negative index, in chunks of 256 allocated on
// first touch and filled with the default record. Every index has a record
// (get creates it); records never move and chunks are never freed while the
// map lives. Takes no lock.
template <class T>
class ZIntChunkMap3 {
 public:
  static constexpr i32 chunkShift = 8;
  static constexpr i32 chunkSize = 1 << chunkShift;

  T** chunks;
  i32 capacity;    // chunkCount * 256
  i32 chunkCount;  // entries of the chunk table
  T defaultRecord;

  ZIntChunkMap3(i32 initialChunks, const T& defaultRecord)
      : chunks(new T*[initialChunks]()), capacity(initialChunks * chunkSize), chunkCount(initialChunks),
        defaultRecord(defaultRecord) {}
  ~ZIntChunkMap3() {
    for (i32 c = 0; c < chunkCount; c++) {
      delete[] chunks[c];
    }
    delete[] chunks;
  }
  ZIntChunkMap3(const ZIntChunkMap3&) = delete;
  ZIntChunkMap3& operator=(const ZIntChunkMap3&) = delete;

  // The record of index, made with its chunk on first touch. A negative
  // index is fatal.
  T* get(i32 index) {
    if (index < 0) {
      assertionFailed("assertion failed", "ZIntChunkMap3.h", 40);
    }
    const i32 c = index >> chunkShift;
    if (c >= chunkCount) {
      growTable(c);
    }
    if (chunks[c] == nullptr) {
      std::unique_ptr<T[]> records(new T[chunkSize]);
      for (i32 i = 0; i < chunkSize; i++) {
        records[i] = defaultRecord;
      }
      chunks[c] = records.release();
    }
    return &chunks[c][index & (chunkSize - 1)];
  }

  // The record of index when its chunk exists, else null; makes nothing.
  T* find(i32 index) const {
    const i32 c = index >> chunkShift;
    if (index < 0 || c >= chunkCount || chunks[c] == nullptr) {
      return nullptr;
    }
    return &chunks[c][index & (chunkSize - 1)];
  }

  // Calls f(index, record) for every record of every existing chunk.
  template <class F>
  void forEachInExistingChunks(F&& f) {
    for (i32 c = 0; c < chunkCount; c++) {
      T* records = chunks[c];
      if (records == nullptr) {
        continue;
      }
      for (i32 s = 0; s < chunkSize; s++) {
        f(c * chunkSize + s, records[s]);
      }
    }
  }

 private:
  // The table grows to chunk + 10 entries; the old chunks stay.
  void growTable(i32 chunk) {
    const i32 count = chunk + 10;
    T** table = new T*[count]();
    for (i32 c = 0; c < chunkCount; c++) {
      table[c] = chunks[c];
    }
    delete[] chunks;
    chunks = table;
    chunkCount = count;
    const i64 covered = static_cast<i64>(count) * chunkSize;
    capacity = covered > INT32_MAX ? INT32_MAX : static_cast<i32>(covered);
  }
};
