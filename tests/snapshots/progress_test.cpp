// Progress reports of snapshots and table transfers.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "core/JavaGlobals.h"
#include "core/Options.h"
#include "foundation/LogCapture.h"
#include "snapshots/Progress.h"

namespace {

std::string hexOf(const u8* bytes, ssize_t n) {
  std::string s;
  char buf[4];
  for (ssize_t i = 0; i < n; i++) {
    std::snprintf(buf, sizeof buf, "%02X", bytes[i]);
    s += buf;
  }
  return s;
}

TEST(Progress, FramesOnlyForHigherPercentages) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  Progress progress{static_cast<u32>(fds[0]), 40};
  Progress::advanceTo(&progress, 37);
  Progress::advanceTo(&progress, 40);
  Progress::advanceTo(&progress, 50);
  EXPECT_EQ(progress.last, 50);
  shutdown(fds[0], SHUT_WR);
  u8 received[64];
  ssize_t total = 0;
  for (ssize_t n; (n = read(fds[1], received + total, sizeof received - static_cast<size_t>(total))) > 0;) total += n;
  EXPECT_EQ(hexOf(received, total), "00000000075BCD15000188F800000032");
  close(fds[0]);
  close(fds[1]);

  Progress silent{0, 0};
  {
    LogCapture log;
    reportSnapshotProgress(&silent, 1);
    ourOptions.debugFeatures.add(ZString("progress"));
    reportSnapshotProgress(&silent, 2);
    ourOptions.debugFeatures.size = 0;
    const std::vector<std::string> lines = log.messages();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "snapshot progress: 2");
  }
  EXPECT_EQ(silent.last, 0) << "the caller stores the last value";
  EXPECT_EQ(fatalLineOf([&] { reportSnapshotProgress(&silent, 0); }), "error at Progress.cpp:55: assertion failed");
  EXPECT_EQ(fatalLineOf([&] { reportSnapshotProgress(&silent, 100); }), "error at Progress.cpp:56: assertion failed");
}

}  // namespace
