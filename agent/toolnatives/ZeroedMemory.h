#pragma once

#include <cstddef>

// Zero-filled blocks for the large arrays of the heap tools. Big blocks are
// mapped from the system directly: their pages cost nothing until written
// and go back to the system as soon as the block is freed, so the memory
// figures of a computation follow its stages. Dense blocks (every entry
// used, accessed at random) may ask for huge pages, which spares the
// address translation a miss per access. Failure raises the
// allocation-failure exception.
void* allocateZeroed(size_t bytes, bool dense);
void freeZeroed(void* block, size_t bytes);

// A dense zero-filled array of n elements over allocateZeroed.
template <typename T>
class ZeroedArray {
 public:
  explicit ZeroedArray(size_t n) : bytes(n * sizeof(T)), data(static_cast<T*>(allocateZeroed(bytes, true))) {}
  ~ZeroedArray() { reset(); }
  ZeroedArray(const ZeroedArray&) = delete;
  ZeroedArray& operator=(const ZeroedArray&) = delete;

  T& operator[](size_t index) { return data[index]; }
  void reset() {
    freeZeroed(data, bytes);
    data = nullptr;
  }

 private:
  size_t bytes;
  T* data;
};
