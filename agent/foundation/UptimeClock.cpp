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
  i64 diff = etalonMs - elapsedMs();
  if (diff > 0) {
    startNs_.store(startNs() - diff * 1000000, std::memory_order_relaxed);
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
