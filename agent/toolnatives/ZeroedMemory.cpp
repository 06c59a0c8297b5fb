#include "toolnatives/ZeroedMemory.h"

#include <sys/mman.h>

#include <cstdlib>
#include <new>

namespace {
// Smaller blocks come from the ordinary heap.
constexpr size_t kMapThreshold = 256 * 1024;
}  // namespace

void* allocateZeroed(size_t bytes) {
  if (bytes < kMapThreshold) {
    void* block = std::calloc(bytes == 0 ? 1 : bytes, 1);
    if (block == nullptr) throw std::bad_alloc();
    return block;
  }
  void* block = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) throw std::bad_alloc();
  return block;
}

void freeZeroed(void* block, size_t bytes) {
  if (block == nullptr) return;
  if (bytes < kMapThreshold) {
    std::free(block);
  } else {
    ::munmap(block, bytes);
  }
}
