// Progress reports of snapshots and table transfers.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "foundation/LogCapture.h"
#include "foundation/Progress.h"
#include "snapshots/MemorySnapshotJava2.h"
#include "state/JavaGlobals.h"
#include "state/Options.h"

namespace {

// Checks how progress percentages are filtered, sent and logged, and how a range turns counted
// items into percentages. A Progress holds a socket and the last percentage, and that last value
// decides whether a new one is reported at all. The range tests use socket 0 and watch only the
// last value: init() sets the span and may report its start, then each step() counts one item.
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
  // 37 and 40 are not above the starting value of 40, so only 50 produces a frame: 16 bytes, whose
  // last four hold 0x32 = 50.
  Progress::advanceTo(&progress, 37);
  Progress::advanceTo(&progress, 40);
  Progress::advanceTo(&progress, 50);
  EXPECT_EQ(progress.last, 50);
  // Ending the sending side lets the read loop below see the end of the stream; otherwise its last
  // read would block.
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
    // The options are global to the process, so the feature is taken out again for the tests that
    // follow.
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

namespace {

// The percentages a range reports, as (item, percent) pairs.
std::vector<std::pair<i64, i32>> reportsOf(i32 from, i32 to, i64 total, i64 items) {
  Progress progress{0, 0};
  ProgressRange range(&progress);
  range.init(from, to, total);
  std::vector<std::pair<i64, i32>> out;
  // A report made by init() itself is entered as item 0.
  if (progress.last != 0) out.emplace_back(0, progress.last);
  for (i64 i = 1; i <= items; i++) {
    const i32 before = progress.last;
    range.step();
    if (progress.last != before) out.emplace_back(i, progress.last);
  }
  return out;
}

TEST(ProgressRange, MapsItemsOntoItsSpan) {
  Progress progress{0, 0};
  ProgressRange range(&progress);
  EXPECT_EQ(range.from, 0);
  EXPECT_EQ(range.to, 100);
  EXPECT_EQ(range.count, 0);
  EXPECT_EQ(range.total, 100);
  EXPECT_EQ(range.stepItems, 1);
  EXPECT_EQ(range.next, 1);
  EXPECT_EQ(progress.last, 0) << "creating a range reports nothing";

  std::vector<std::pair<i64, i32>> expected{{0, 25}};
  // 1200 items over 12 percent steps make 100 items a step: 26 comes at item 100, 37 at item 1200.
  // The 100 items after that must change nothing.
  for (i32 p = 26; p <= 37; p++) expected.emplace_back((p - 25) * 100, p);
  EXPECT_EQ(reportsOf(25, 37, 1200, 1300), expected) << "26 after 100 items ... 37 after 1200, nothing beyond";
}

// A range may expect fewer items than it has percent steps (an empty class
// table, a heap of few objects): every item then reports.
TEST(ProgressRange, FewerItemsThanPercentSteps) {
  struct Row {
    i32 from;
    i32 to;
    i64 total;
    std::vector<std::pair<i64, i32>> reports;
  };
  // The percentage is the start plus the share done, rounded down. For 25..37 over 5 items, item 1
  // gives 25 + 12 / 5 = 27 and item 4 gives 25 + 48 / 5 = 34. A total of 0 reports the start
  // alone, and so does an empty span.
  const Row rows[] = {
      {25, 37, 5, {{0, 25}, {1, 27}, {2, 29}, {3, 32}, {4, 34}, {5, 37}}},
      {25, 37, 1, {{0, 25}, {1, 37}}},
      {25, 37, 0, {{0, 25}}},
      {52, 95, 12, {{0, 52}, {1, 55}, {2, 59}, {3, 62}, {4, 66}, {5, 69}, {6, 73}, {7, 77},
                    {8, 80}, {9, 84}, {10, 87}, {11, 91}, {12, 95}}},
      {50, 50, 3, {{0, 50}}},
  };
  for (const Row& r : rows) {
    // Two items more than the total are stepped, to show that the end is not passed.
    EXPECT_EQ(reportsOf(r.from, r.to, r.total, r.total + 2), r.reports) << r.from << ".." << r.to << " " << r.total;
  }
  Progress progress{0, 30};
  ProgressRange range(&progress);
  range.init(25, 37, 3);
  EXPECT_EQ(progress.last, 30) << "percentages never go back";
  // Item 1 of 3 maps to 29, below the 30 already reported, so it is held back; item 2 maps to 33
  // and goes out.
  range.step();
  EXPECT_EQ(progress.last, 30);
  range.step();
  EXPECT_EQ(progress.last, 33);
}

}  // namespace
