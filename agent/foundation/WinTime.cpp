/*
 * Reads clocks, CPU times and memory figures from system calls and /proc. Clock functions share
 * one reader that yields nanoseconds or -1, and getTimeNs passes its reading through a
 * process-wide maximum so that time never steps back between threads. Thread handles are encoded
 * clock ids, which lets one thread read another's CPU time without owning a resource. The /proc
 * functions read a bounded text, pick fields by position and convert ticks or pages to nanoseconds
 * or bytes.
 */
#include "foundation/WinTime.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include "foundation/Fatal.h"

namespace {
constexpr const char* kUnit = "WinTime";
constexpr i32 kLineMonotonicGuard = 77;
constexpr i32 kLineProcessTimes = 193;

constexpr i64 kNsPerSecond = 1000000000;

// The largest time handed out so far, shared by all threads. Starting at 0, it also hides a failed
// reading of -1 from callers of getTimeNs.
std::atomic<i64> largestTimeReturned{0};

i64 readClock(clockid_t clock) {
  struct timespec ts;
  if (clock_gettime(clock, &ts) != 0) {
    return -1;
  }
  return static_cast<i64>(ts.tv_sec) * kNsPerSecond + ts.tv_nsec;
}

i64 timevalNs(const struct timeval& tv) {
  return static_cast<i64>(tv.tv_sec) * kNsPerSecond + static_cast<i64>(tv.tv_usec) * 1000;
}

i64 clockTicksToNs(unsigned long long ticks) {
  static const i64 ticksPerSecond = sysconf(_SC_CLK_TCK);
  if (ticksPerSecond <= 0) {
    return -1;
  }
  // Dividing first keeps the intermediate value small. At 100 ticks per second a tick is 10000000
  // ns, so 250 ticks give 2500000000 ns.
  return static_cast<i64>(ticks) * (kNsPerSecond / ticksPerSecond);
}

// Handles carry the thread's CPU clock id; bit 32 marks a valid handle so
// that no handle is 0.
constexpr u64 kHandleMark = u64{1} << 32;

// Reads a small /proc text file whole; false when it cannot be read.
bool readProcText(const char* path, char* out, size_t capacity) {
  // The "e" flag closes the descriptor on exec, so child programs do not inherit it.
  FILE* f = fopen(path, "re");
  if (f == nullptr) {
    return false;
  }
  // One byte is held back for the terminator. Longer files are cut, which suits callers that need
  // only the beginning.
  size_t n = fread(out, 1, capacity - 1, f);
  fclose(f);
  out[n] = 0;
  return n > 0;
}
}  // namespace

i64 makeMonotonic(i64 t) {
  i64 last = largestTimeReturned.load();
  if (t <= last) {
    return last;
  }
  i64 expected = last;
  // One attempt is enough because the strong form fails only when the value really changed. If
  // last is 100, t is 120 and another thread stores 130 first, expected becomes 130 and is
  // returned. Had it stored 110, 110 would be returned, which is still the largest time handed
  // out.
  if (largestTimeReturned.compare_exchange_strong(expected, t)) {
    return t;
  }
  // Another thread stored a time in between: its value is the answer.
  if (expected < last) {
    assertionFailed("assertion failed", kUnit, kLineMonotonicGuard);
  }
  return expected;
}

i64 getTimeNs() {
  return makeMonotonic(readClock(CLOCK_MONOTONIC));
}

i64 getTimeNsForTracing() {
  return readClock(CLOCK_MONOTONIC);
}

ZString getTimeNsInfo() {
  ZString info("PerformanceFrequency=");
  info.append(static_cast<long long>(kNsPerSecond));
  return info;
}

i64 getCurrentTimeMillis() {
  // A failed reading of -1 becomes 0 through the division.
  return readClock(CLOCK_REALTIME) / 1000000;
}

i64 getCurrentThreadCpuTimeNs() {
  return readClock(CLOCK_THREAD_CPUTIME_ID);
}

i64 getThreadCpuTimeNs(ThreadHandle thread) {
  if ((thread & kHandleMark) == 0) {
    return 0;
  }
  // The low 32 bits hold the clock id. Linux uses negative ids for thread clocks, and going
  // through u32 brings the sign back.
  clockid_t clock = static_cast<clockid_t>(static_cast<u32>(thread));
  i64 ns = readClock(clock);
  return ns < 0 ? 0 : ns;
}

namespace {
constexpr i32 kCostRounds = 8;
constexpr i32 kReadsPerRound = 32;

template <class Read>
i64 leastMeanStep(Read read) {
  i64 least = -1;
  for (i32 r = 0; r < kCostRounds; r++) {
    // The first reading is the base, so the 32 that follow span 32 whole steps: 800 ns between
    // first and last means 25 ns per reading.
    const i64 first = read();
    i64 last = first;
    for (i32 i = 0; i < kReadsPerRound; i++) last = read();
    const i64 mean = (last - first) / kReadsPerRound;
    // Interruptions only lengthen a round, so the smallest mean is closest to the real cost. A
    // negative mean, possible if a reading fails, is ignored.
    if (mean >= 0 && (least < 0 || mean < least)) least = mean;
  }
  return least < 0 ? 0 : least;
}
}  // namespace

ClockReadCosts measureClockReadCosts() {
  ClockReadCosts costs;
  costs.wallNs = leastMeanStep(getTimeNsForTracing);
  costs.threadCpuNs = leastMeanStep(getCurrentThreadCpuTimeNs);
  return costs;
}

ThreadHandle duplicateCurrentThreadHandle() {
  clockid_t clock;
  if (pthread_getcpuclockid(pthread_self(), &clock) != 0) {
    return 0;
  }
  // Converting to u32 first prevents sign extension, which would fill the upper half of the
  // handle. A clock id of -6 gives 0x1FFFFFFFA.
  return kHandleMark | static_cast<u32>(clock);
}

void closeThreadHandle(ThreadHandle thread) {
  // A CPU clock id holds no resource.
  (void)thread;
}

i64 getProcessCpuTimeNs(bool kernelOnly) {
  struct rusage usage;
  if (getrusage(RUSAGE_SELF, &usage) != 0) {
    assertionFailed("assertion failed", kUnit, kLineProcessTimes);
  }
  i64 ns = timevalNs(usage.ru_stime);
  if (!kernelOnly) {
    ns += timevalNs(usage.ru_utime);
  }
  return ns;
}

i64 getSystemCpuTimeNs(bool kernelOnly) {
  char text[512];
  if (!readProcText("/proc/stat", text, sizeof text)) {
    return -1;
  }
  // cpu  user nice system idle iowait irq softirq steal ...
  unsigned long long user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0;
  // Idle and iowait are read only to reach the two interrupt fields behind them and stay out of
  // the sum.
  if (sscanf(text, "cpu %llu %llu %llu %llu %llu %llu %llu", &user, &nice, &system, &idle, &iowait, &irq,
             &softirq) != 7) {
    return -1;
  }
  unsigned long long ticks = system + irq + softirq;
  if (!kernelOnly) {
    ticks += user + nice;
  }
  return clockTicksToNs(ticks);
}

i64 getOtherProcessCpuTimeNs(i32 pid) {
  if (pid <= 0) {
    return -1;
  }
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/stat", pid);
  char text[1024];
  if (!readProcText(path, text, sizeof text)) {
    return -1;
  }
  // The command name in parentheses may hold blanks and ')': fields are
  // counted from the last ')'. utime and stime are fields 14 and 15.
  const char* rest = strrchr(text, ')');
  if (rest == nullptr) {
    return -1;
  }
  unsigned long long utime = 0, stime = 0;
  // Starting at the state, field 3, eleven fields are skipped to reach field 14. Skipped fields do
  // not count in the result, so success is 2.
  if (sscanf(rest + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2) {
    return -1;
  }
  return clockTicksToNs(utime + stime);
}

i64 getProcessMemoryUsage() {
  // statm: size resident shared text lib data(+stack) dirty, in pages.
  char text[256];
  unsigned long long size, resident, shared, textPages, lib, data;
  if (!readProcText("/proc/self/statm", text, sizeof text) ||
      sscanf(text, "%llu %llu %llu %llu %llu %llu", &size, &resident, &shared, &textPages, &lib, &data) != 6) {
    return -1;
  }
  // data is the sixth field, so the five before it must be parsed too. With 4096-byte pages, 1000
  // pages give 4096000 bytes.
  return static_cast<i64>(data) * sysconf(_SC_PAGESIZE);
}

i64 getProcessPhysicalMemoryUsage() {
  char text[256];
  unsigned long long size, resident;
  if (!readProcText("/proc/self/statm", text, sizeof text) || sscanf(text, "%llu %llu", &size, &resident) != 2) {
    return -1;
  }
  return static_cast<i64>(resident) * sysconf(_SC_PAGESIZE);
}

i64 getSystemPhysicalMemorySize() {
  return static_cast<i64>(sysconf(_SC_PHYS_PAGES)) * sysconf(_SC_PAGESIZE);
}

void sleepMs(i32 milliseconds) {
  if (milliseconds <= 0) {
    return;
  }
  struct timespec rest;
  rest.tv_sec = milliseconds / 1000;
  // 1500 ms splits into 1 second and 500000000 ns; tv_nsec must stay below one second or nanosleep
  // refuses it.
  rest.tv_nsec = (milliseconds % 1000) * 1000000;
  // When a signal interrupts the sleep, nanosleep stores the remaining time in rest, so the loop
  // continues the wait instead of starting it again. Other errors end it.
  while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
  }
}
