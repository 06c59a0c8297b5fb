/*
 * Provides zero-filled blocks from calloc or mmap, chosen by size and density. No header records
 * the choice, so freeZeroed derives it again from the byte count, which must be the one given to
 * allocateZeroed.
 */
#include "toolnatives/ZeroedMemory.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <new>

namespace {
// Smaller blocks come from the ordinary heap.
constexpr size_t kMapThreshold = 256 * 1024;
constexpr size_t kHugePage = 2 * 1024 * 1024;
constexpr size_t kPage = 4096;

size_t roundUp(size_t n, size_t unit) { return (n + unit - 1) / unit * unit; }
}  // namespace

void* allocateZeroed(size_t bytes, bool dense) {
  if (bytes < kMapThreshold) {
    // A request for zero bytes still gets a real block, so null can only mean failure.
    void* block = std::calloc(bytes == 0 ? 1 : bytes, 1);
    if (block == nullptr) throw std::bad_alloc();
    return block;
  }
  if (!dense || bytes < kHugePage) {
    void* block = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) throw std::bad_alloc();
    return block;
  }
  // Aligned to a huge page, so that the whole block can use them.
  size_t length = roundUp(bytes, kPage);
  // One extra huge page guarantees an aligned start inside the mapping. If the mapping begins 1
  // MiB past a boundary, 1 MiB is cut off in front and the other 1 MiB behind, leaving exactly
  // length bytes.
  size_t request = length + kHugePage;
  void* raw = ::mmap(nullptr, request, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  uintptr_t start = reinterpret_cast<uintptr_t>(raw);
  uintptr_t aligned = roundUp(start, kHugePage);
  if (aligned > start) ::munmap(raw, aligned - start);
  uintptr_t end = start + request;
  if (end > aligned + length) ::munmap(reinterpret_cast<void*>(aligned + length), end - (aligned + length));
  void* block = reinterpret_cast<void*>(aligned);
#ifdef MADV_HUGEPAGE
  ::madvise(block, length, MADV_HUGEPAGE);
#endif
  return block;
}

void freeZeroed(void* block, size_t bytes) {
  if (block == nullptr) return;
  if (bytes < kMapThreshold) {
    std::free(block);
  } else {
    ::munmap(block, roundUp(bytes, kPage));
  }
}
