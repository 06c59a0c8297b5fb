/*
 * Keeps a movable start time and reports uptime as the distance from it to the current monotonic
 * time. Readings and corrections share that one atomic value, so moving it back makes later
 * readings jump forward. The free function at the end applies a correction to the process-wide
 * clock.
 */
#include "foundation/UptimeClock.h"

#include "foundation/AgentLog.h"
#include "foundation/WinTime.h"
#include "foundation/ZString.h"

UptimeClock agentUptimeClock;

UptimeClock::UptimeClock() : startNs_(getTimeNs()) {}

void UptimeClock::start() {
  startNs_.store(getTimeNs(), std::memory_order_relaxed);
}

i64 UptimeClock::elapsedNs() const {
  return getTimeNs() - startNs();
}

i64 UptimeClock::elapsedMs() const {
  return (getTimeNs() - startNs()) / 1000000;
}

void UptimeClock::correctUptime(i64 etalonMs) {
  logMessage(ZString("Uptime correction will be performed (it's the last log entry with non-corrected timestamp)..."),
             nullptr);
  // One reading of the clock; every step saturates instead of wrapping, so
  // that no etalon, however far away, can turn the time negative or back.
  const i64 start = startNs();
  const i64 elapsed = getTimeNs() - start;
  i64 diff = 0;
  // The true difference can only leave the 64-bit range on the side of etalonMs, so its sign picks
  // the limit.
  if (__builtin_sub_overflow(etalonMs, elapsed / 1000000, &diff)) diff = etalonMs < 0 ? INT64_MIN : INT64_MAX;
  // With 10000 ms elapsed, an etalon of 15000 gives diff 5000 and moves the start back by
  // 5000000000 ns; an etalon of 8000 gives -2000 and only gets logged.
  if (diff > 0) {
    const i64 roomMs = elapsed < kMaxCorrectedUptimeNs ? (kMaxCorrectedUptimeNs - elapsed) / 1000000 : 0;
    const i64 jumpMs = diff < roomMs ? diff : roomMs;
    startNs_.store(start - jumpMs * 1000000, std::memory_order_relaxed);
    if (jumpMs < diff) {
      ZString warning("warning: uptime correction limited to ");
      warning.append(static_cast<long long>(jumpMs));
      warning.append("ms");
      logMessage(warning, nullptr);
    }
  }
  ZString line("Uptime corrected: etalon=");
  line.append(static_cast<long long>(etalonMs));
  line.append("ms diff=");
  line.append(static_cast<long long>(diff));
  line.append("ms");
  logMessage(line, nullptr);
}

void correctUptime(i64 etalonMs) {
  agentUptimeClock.correctUptime(etalonMs);
}
