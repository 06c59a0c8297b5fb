#include "foundation/FileMapping.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

namespace {
constexpr i32 kAllocationGranularity = 0x10000;

// The live views, for the SIGBUS handler: a slot is free while its end is 0.
// A slot is filled before its view is handed out and emptied before the view
// is unmapped, so that the handler never claims an address that another
// mapping may have taken.
constexpr i32 kViewSlots = 64;
struct ViewSlot {
  std::atomic<uintptr_t> begin{0};
  std::atomic<uintptr_t> end{0};
};
ViewSlot viewSlots[kViewSlots];
std::atomic<u64> replacedPages{0};

bool registerView(void* view, i64 size) {
  const auto begin = reinterpret_cast<uintptr_t>(view);
  for (ViewSlot& slot : viewSlots) {
    uintptr_t expected = 0;
    if (slot.begin.compare_exchange_strong(expected, begin)) {
      slot.end.store(begin + static_cast<uintptr_t>(size), std::memory_order_release);
      return true;
    }
  }
  return false;
}

void unregisterView(void* view) {
  const auto begin = reinterpret_cast<uintptr_t>(view);
  for (ViewSlot& slot : viewSlots) {
    if (slot.begin.load() == begin && slot.end.load() != 0) {
      slot.end.store(0, std::memory_order_release);
      slot.begin.store(0, std::memory_order_release);
      return;
    }
  }
}

// The handler state: written by the guards under guardLock while our
// handler is not installed, read by the handler.
pthread_mutex_t guardLock = PTHREAD_MUTEX_INITIALIZER;
i32 guardCount = 0;
bool handlerStuck = false;  // another handler went over ours: ours stays in its chain
struct sigaction previousAction;
uintptr_t systemPageSize = 4096;

bool replaceViewPage(uintptr_t address) {
  for (ViewSlot& slot : viewSlots) {
    const uintptr_t end = slot.end.load(std::memory_order_acquire);
    const uintptr_t begin = slot.begin.load(std::memory_order_acquire);
    if (end == 0 || address < begin || address >= end) continue;
    void* page = reinterpret_cast<void*>(address & ~(systemPageSize - 1));
    if (mmap(page, systemPageSize, PROT_READ | PROT_WRITE, MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) ==
        MAP_FAILED) {
      return false;
    }
    replacedPages.fetch_add(1);
    return true;
  }
  return false;
}

void onBusError(int signal, siginfo_t* info, void* context) {
  const int savedErrno = errno;
  const bool fault = info != nullptr && info->si_code > 0;
  if (fault && replaceViewPage(reinterpret_cast<uintptr_t>(info->si_addr))) {
    errno = savedErrno;
    return;
  }
  errno = savedErrno;
  if ((previousAction.sa_flags & SA_SIGINFO) != 0 && previousAction.sa_sigaction != nullptr) {
    previousAction.sa_sigaction(signal, info, context);
    return;
  }
  if (previousAction.sa_handler != SIG_DFL && previousAction.sa_handler != SIG_IGN) {
    previousAction.sa_handler(signal);
    return;
  }
  // What would have happened without us: a fault raised again ends the
  // process; a signal sent by someone is delivered again.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(SIGBUS, &fallback, nullptr);
  if (!fault) raise(signal);
}

bool ourHandlerInstalled() {
  struct sigaction current {};
  return sigaction(SIGBUS, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) != 0 &&
         current.sa_sigaction == &onBusError;
}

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
  if (view == MAP_FAILED) {
    return nullptr;
  }
  if (!registerView(view, size)) {
    // A view that no guard could cover is not handed out.
    munmap(view, static_cast<size_t>(size));
    return nullptr;
  }
  return view;
}

bool unmapViewOfFile(void* view, i64 size) {
  if (view == nullptr || size < 1) {
    return false;
  }
  unregisterView(view);
  return munmap(view, static_cast<size_t>(size)) == 0;
}

ViewFaultGuard::ViewFaultGuard() {
  pthread_mutex_lock(&guardLock);
  if (guardCount++ == 0 && !handlerStuck) {
    const long page = sysconf(_SC_PAGESIZE);
    if (page > 0) systemPageSize = static_cast<uintptr_t>(page);
    struct sigaction ours {};
    if (sigaction(SIGBUS, nullptr, &previousAction) == 0) {
      ours.sa_sigaction = &onBusError;
      ours.sa_mask = previousAction.sa_mask;
      ours.sa_flags = SA_SIGINFO | (previousAction.sa_flags & (SA_ONSTACK | SA_RESTART));
      sigaction(SIGBUS, &ours, nullptr);
    }
  }
  pthread_mutex_unlock(&guardLock);
}

ViewFaultGuard::~ViewFaultGuard() {
  pthread_mutex_lock(&guardLock);
  if (--guardCount == 0 && !handlerStuck) {
    if (ourHandlerInstalled()) {
      sigaction(SIGBUS, &previousAction, nullptr);
    } else {
      handlerStuck = true;
    }
  }
  pthread_mutex_unlock(&guardLock);
}

u64 viewFaultCount() { return replacedPages.load(); }

void setMapViewFailureAfter(i64 n) { viewsBeforeFailure.store(n < 0 ? -1 : n); }
