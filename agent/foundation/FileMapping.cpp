#include "foundation/FileMapping.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace {
constexpr i32 kAllocationGranularity = 0x10000;

// Views still to succeed before the injected failures; negative: none.
std::atomic<i64> viewsBeforeFailure{-1};

bool injectedFailure() {
  i64 left = viewsBeforeFailure.load();
  while (left > 0) {
    if (viewsBeforeFailure.compare_exchange_weak(left, left - 1)) {
      return false;
    }
  }
  return left == 0;
}
}  // namespace

i32 getAllocationGranularity() { return kAllocationGranularity; }

i32 createFileMapping(i32 fd) {
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    return -1;
  }
  const int access = fcntl(fd, F_GETFL);
  if (access < 0 || (access & O_ACCMODE) != O_RDWR) {
    return -1;
  }
  return fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

void closeFileMapping(i32 mapping) {
  if (mapping >= 0) {
    close(mapping);
  }
}

void* mapViewOfFile(i32 mapping, i64 offset, i64 size) {
  if (mapping < 0 || offset < 0 || size < 1 || offset % kAllocationGranularity != 0 || injectedFailure()) {
    return nullptr;
  }
  void* view = mmap(nullptr, static_cast<size_t>(size), PROT_READ | PROT_WRITE, MAP_SHARED, mapping,
                    static_cast<off_t>(offset));
  return view == MAP_FAILED ? nullptr : view;
}

bool unmapViewOfFile(void* view, i64 size) {
  return view != nullptr && size > 0 && munmap(view, static_cast<size_t>(size)) == 0;
}

void setMapViewFailureAfter(i64 n) { viewsBeforeFailure.store(n < 0 ? -1 : n); }
