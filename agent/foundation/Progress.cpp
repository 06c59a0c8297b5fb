/*
 * Reports a growing percentage to the log and, when a socket is set, to the user interface.
 * advanceTo drops values that do not rise above the last one, and reportSnapshotProgress builds
 * the frame that sendProgressFrame passes to sendAll.
 */
#include "foundation/Progress.h"

#include <cstring>

#include "foundation/AgentLog.h"
#include "foundation/Fatal.h"
#include "foundation/SocketUtils.h"
#include "foundation/ZVector.h"

void Progress::advanceTo(Progress* progress, i32 percent) {
  if (percent > progress->last) {
    reportSnapshotProgress(progress, percent);
    // Moves only after the report has returned, so repeated or lower values send nothing.
    progress->last = percent;
  }
}

void reportSnapshotProgress(Progress* progress, i32 percent) {
  if (isDebugFeatureOn("progress")) {
    ZString line("snapshot progress: ");
    line.append(static_cast<long long>(percent));
    logMessage(line);
  }
  if (percent <= 0) {
    assertionFailed("assertion failed", "Progress.cpp", 55);
  }
  if (percent >= 100) {
    assertionFailed("assertion failed", "Progress.cpp", 56);
  }
  if (progress->socket != 0) {
    static const u8 kHead[12] = {0, 0, 0, 0, 7, 91, 205, 21, 0, 1, 136, 248};
    ZVector<unsigned char> frame;
    for (u8 b : kHead) {
      frame.add(b);
    }
    // The percentage follows the 12 fixed bytes with its highest byte first: 42 becomes 0, 0, 0,
    // 42, which fills the frame to 16 bytes.
    const u32 p = static_cast<u32>(percent);
    frame.add(static_cast<unsigned char>(p >> 24));
    frame.add(static_cast<unsigned char>(p >> 16));
    frame.add(static_cast<unsigned char>(p >> 8));
    frame.add(static_cast<unsigned char>(p));
    sendProgressFrame(frame.data, progress->socket);
    frame.size = 0;
  }
}

void sendProgressFrame(const u8* frame, u32 socket) {
  u8* copy = new u8[16];
  std::memcpy(copy, frame, 16);
  sendAll(static_cast<i32>(socket), copy, 16);
  delete[] copy;
}
