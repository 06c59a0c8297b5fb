#pragma once

#include "foundation/Types.h"
#include "foundation/ZVector.h"

// A sparse array of 32-bit entries in chunks of 2^20 that are allocated on
// the first write into them; entries of missing chunks read as defaultValue.
class BigIntArray64 {
 public:
  static constexpr i32 kChunkShift = 20;
  static constexpr i32 kChunkSize = 1 << kChunkShift;
  static constexpr i32 kChunkMask = kChunkSize - 1;

  BigIntArray64() : defaultValue(0) {}
  ~BigIntArray64();
  BigIntArray64(const BigIntArray64&) = delete;
  BigIntArray64& operator=(const BigIntArray64&) = delete;

  // The chunk holding index, or null when it is missing and create is false.
  u32* getChunk(i32 index, bool create) {
    i32 c = index >> kChunkShift;
    if (c < chunks.size) {
      u32* chunk = chunks[c];
      if (chunk != nullptr || !create) return chunk;
    } else {
      chunks.ensureIndex(c);
      if (!create) return nullptr;
    }
    return createChunk(c);
  }

  void set(i32 index, u32 value) {
    if (index < 0) failNegativeIndex();
    getChunk(index, true)[index & kChunkMask] = value;
  }

  u32 get(i32 index) {
    u32* chunk = getChunk(index, false);
    return chunk == nullptr ? defaultValue : chunk[index & kChunkMask];
  }

  // Number of chunks that exist.
  i32 allocatedChunks() const;
  // Frees every chunk; the array reads its default everywhere again.
  void clear();

  ZVector<u32*> chunks;
  u32 defaultValue;

 private:
  u32* createChunk(i32 c);
  [[noreturn]] static void failNegativeIndex();
};
