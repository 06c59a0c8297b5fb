// The guard of the file views: a SIGBUS of a view whose file lost the page
// is taken and counted; any other SIGBUS reaches the handler installed
// before, which is back in place once the last guard is gone.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "PlatformTestSupport.h"
#include "foundation/FileMapping.h"

namespace {

constexpr i64 kView = 2 * 65536;

std::atomic<int> foreignFaults{0};

// The handler that was there before the guard: counts, and lets the access
// go on in a page of its own.
void foreignHandler(int, siginfo_t* info, void*) {
  foreignFaults++;
  const long page = sysconf(_SC_PAGESIZE);
  const auto address = reinterpret_cast<uintptr_t>(info->si_addr) & ~static_cast<uintptr_t>(page - 1);
  mmap(reinterpret_cast<void*>(address), static_cast<size_t>(page), PROT_READ | PROT_WRITE,
       MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
}

// A file of two views' worth of bytes, open read + write.
int fileOfView(const ScratchDir& dir, const char* name) {
  const int fd = open((dir / name).c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  if (fd >= 0 && ftruncate(fd, kView) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

TEST(ViewFaultGuard, TakesTheFaultsOfViewsAndPassesOnTheOthers) {
  ScratchDir dir;
  struct sigaction saved {};
  struct sigaction foreign {};
  foreign.sa_sigaction = &foreignHandler;
  foreign.sa_flags = SA_SIGINFO;
  sigemptyset(&foreign.sa_mask);
  ASSERT_EQ(sigaction(SIGBUS, &foreign, &saved), 0);
  {
    const int viewFile = fileOfView(dir, "view.bin");
    const int otherFile = fileOfView(dir, "other.bin");
    ASSERT_GE(viewFile, 0);
    ASSERT_GE(otherFile, 0);
    const i32 mapping = createFileMapping(viewFile);
    ViewFaultGuard guard;
    auto* view = static_cast<volatile u8*>(mapViewOfFile(mapping, 0, kView));
    ASSERT_NE(view, nullptr);
    auto* other = static_cast<volatile u8*>(
        mmap(nullptr, static_cast<size_t>(kView), PROT_READ | PROT_WRITE, MAP_SHARED, otherFile, 0));
    ASSERT_NE(other, MAP_FAILED);
    view[10] = 1;
    other[10] = 1;
    ASSERT_EQ(ftruncate(viewFile, 0), 0);
    ASSERT_EQ(ftruncate(otherFile, 0), 0);
    const u64 before = viewFaultCount();
    view[kView - 1] = 7;
    EXPECT_EQ(view[kView - 1], 7) << "the access went on in a page of no file";
    EXPECT_EQ(viewFaultCount(), before + 1);
    EXPECT_EQ(foreignFaults.load(), 0);
    other[kView - 1] = 7;
    EXPECT_EQ(foreignFaults.load(), 1) << "a mapping that is no view is not ours";
    EXPECT_EQ(viewFaultCount(), before + 1);
    EXPECT_TRUE(unmapViewOfFile(const_cast<u8*>(view), kView));
    munmap(const_cast<u8*>(other), static_cast<size_t>(kView));
    closeFileMapping(mapping);
    close(viewFile);
    close(otherFile);
  }
  struct sigaction after {};
  ASSERT_EQ(sigaction(SIGBUS, &saved, &after), 0);
  EXPECT_TRUE((after.sa_flags & SA_SIGINFO) != 0 && after.sa_sigaction == &foreignHandler)
      << "the handler from before is back";
}

}  // namespace
