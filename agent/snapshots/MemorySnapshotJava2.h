#pragma once

#include "foundation/Types.h"
#include "snapshots/Progress.h"

// The progress of one long heap pass: the count of processed items maps onto
// the percent span [from, to] of the snapshot's progress.
class ProgressRange {
 public:
  Progress* progress;
  i32 from;
  i32 to;
  i64 count;      // items processed so far
  i64 total;      // items expected
  i32 stepItems;  // items per reported percent, at least 1
  i64 next;       // count at which the next report is due

  // From 0 to 100 over 100 items, one item a percent; nothing is reported.
  explicit ProgressRange(Progress* progress);

  // Restarts the range and advances the progress to from. A range with
  // fewer items than percent steps reports after every item.
  void init(i32 from, i32 to, i64 total);
  // One more item processed: advances the progress when the next percent
  // is due.
  void step();
};

// The range of the memory snapshot being written (null outside one).
extern ProgressRange* currentProgressRange;
