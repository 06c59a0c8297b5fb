#pragma once

#include "foundation/Types.h"

// The progress of one snapshot or table transfer, in percent.
struct Progress {
  u32 socket;  // the user interface's socket; 0 = send no frames
  i32 last;    // the last percentage reported

  // Reports percent when it is above the last value reported.
  static void advanceTo(Progress* progress, i32 percent);
};

// Logs (debug feature "progress") and sends one percentage, 1 to 99.
void reportSnapshotProgress(Progress* progress, i32 percent);
// Sends the 16 bytes of a progress frame.
void sendProgressFrame(const u8* frame, u32 socket);
