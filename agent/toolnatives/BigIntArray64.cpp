#include "toolnatives/BigIntArray64.h"

#include "foundation/Fatal.h"
#include "toolnatives/ZeroedMemory.h"

namespace {
constexpr i32 kLineNegativeIndex = 36;
}

BigIntArray64::~BigIntArray64() { clear(); }

void BigIntArray64::clear() {
  for (i32 c = 0; c < chunks.size; c++) {
    freeZeroed(chunks[c], kChunkSize * sizeof(u32));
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
  // Zeroed memory comes from the system untouched: a chunk costs only the
  // pages that are written. Any other default is filled in.
  u32* chunk = static_cast<u32*>(allocateZeroed(kChunkSize * sizeof(u32), c > 0));
  u32 fill = defaultValue;
  if (fill != 0) {
    for (i32 i = 0; i < kChunkSize; i += 2) {
      chunk[i] = fill;
      chunk[i + 1] = fill;
    }
  }
  chunks[c] = chunk;
  return chunk;
}

void BigIntArray64::failNegativeIndex() {
  assertionFailed("assertion failed", "BigIntArray64.cpp", kLineNegativeIndex);
}
