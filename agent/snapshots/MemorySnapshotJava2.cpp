/*
 * Maps a count of heap items to percent and reports only when a step is complete, which keeps the
 * work for each object small.
 */
#include "snapshots/MemorySnapshotJava2.h"

#include "foundation/Fatal.h"

ProgressRange* currentProgressRange = nullptr;

ProgressRange::ProgressRange(Progress* progress)
    : progress(progress), from(0), to(100), count(0), total(100), stepItems(1), next(1) {}

void ProgressRange::init(i32 rangeFrom, i32 rangeTo, i64 items) {
  from = rangeFrom;
  to = rangeTo;
  total = items;
  count = 0;
  const i64 span = static_cast<i64>(to) - from;
  i64 perPercent = span > 0 ? items / span : items;
  // Fewer items than percent steps (or an empty range) would give 0 items
  // per percent: every item then reports.
  if (perPercent < 1) {
    perPercent = 1;
  }
  // Capped before the cast, as stepItems has 32 bits.
  if (perPercent > INT32_MAX) {
    perPercent = INT32_MAX;
  }
  stepItems = static_cast<i32>(perPercent);
  if (stepItems <= 0) {
    assertionFailed("assertion failed", "MemorySnapshotJava2.h", 36);
  }
  next = stepItems;
  Progress::advanceTo(progress, from);
}

void ProgressRange::step() {
  count++;
  // From 10 to 30 over 1000 items a step is 50, so item 50 reports 11. Items beyond total report
  // nothing, which keeps the percent within to.
  if (count <= total && count >= next) {
    const i64 percent = from + (static_cast<i64>(to) - from) * count / total;
    Progress::advanceTo(progress, static_cast<i32>(percent));
    next += stepItems;
  }
}
