#pragma once

#include <atomic>
#include <cstdint>

#include "foundation/Types.h"

// The agent's time line: nanoseconds and milliseconds since the library was
// loaded, on the monotonic clock of getTimeNs. The start can be moved back
// (the clock jumps forward) to agree with the user interface's clock.
class UptimeClock {
 public:
  UptimeClock();

  void start();
  i64 elapsedNs() const;
  // Whole milliseconds, truncated toward zero.
  i64 elapsedMs() const;
  // Moves the clock forward to etalonMs when it is behind; never back.
  // Logs the correction before and after. The jump saturates: the clock
  // reads at most kMaxCorrectedUptimeNs right after it, which leaves as much
  // room again before its nanoseconds could overflow (a limited jump is
  // logged as a warning).
  void correctUptime(i64 etalonMs);
  static constexpr i64 kMaxCorrectedUptimeNs = INT64_MAX / 2;

  i64 startNs() const { return startNs_.load(std::memory_order_relaxed); }

 private:
  std::atomic<i64> startNs_;
};

// The process-wide clock, started when the library is loaded.
extern UptimeClock agentUptimeClock;

// agentUptimeClock.correctUptime (the Callback native correctUptimeMs).
void correctUptime(i64 etalonMs);
