#include "toolnatives/BigIntArray64.h"

#include "foundation/Fatal.h"

namespace {
constexpr i32 kLineNegativeIndex = 36;
}

BigIntArray64::~BigIntArray64() { clear(); }

void BigIntArray64::clear() {
  for (i32 c = 0; c < chunks.size; c++) {
    delete[] chunks[c];
    chunks[c] = nullptr;
  }
}

i32 BigIntArray64::allocatedChunks() const {
  i32 n = 0;
  for (i32 c = 0; c < chunks.size; c++) {
    if (chunks.data[c] != nullptr) n++;
  }
  return n;
}

u32* BigIntArray64::createChunk(i32 c) {
  u32* chunk = new u32[kChunkSize];
  u32 fill = defaultValue;
  for (i32 i = 0; i < kChunkSize; i += 2) {
    chunk[i] = fill;
    chunk[i + 1] = fill;
  }
  chunks[c] = chunk;
  return chunk;
}

void BigIntArray64::failNegativeIndex() {
  assertionFailed("assertion failed", "BigIntArray64.cpp", kLineNegativeIndex);
}
