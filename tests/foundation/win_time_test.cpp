/*
 * Readings of time, CPU use and memory are held against a reference taken on the spot: a POSIX
 * clock, time(), or an earlier reading of the same function. Clocks move on between two calls, so
 * the checks rely on bounds, and the order of the readings decides which bound holds. burnCpu
 * supplies a known amount of CPU time where a counter has to grow, and threads or a forked child
 * supply a second party to measure.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <ctime>
#include <pthread.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "PlatformTestSupport.h"
#include "foundation/WinTime.h"

namespace {

i64 clockNs(clockid_t clock) {
  struct timespec ts;
  clock_gettime(clock, &ts);
  return static_cast<i64>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Spins until the calling thread's own CPU clock has advanced by ns, so time spent preempted does
// not count and callers can take ns as a lower limit. The volatile sink keeps the compiler from
// dropping the inner loop.
void burnCpu(i64 ns) {
  i64 until = clockNs(CLOCK_THREAD_CPUTIME_ID) + ns;
  volatile u64 sink = 0;
  while (clockNs(CLOCK_THREAD_CPUTIME_ID) < until) {
    for (int i = 0; i < 1000; i++) {
      sink = sink + static_cast<u64>(i);
    }
  }
}

TEST(Clock, NeverGoesBackAcrossThreads) {
  constexpr int kThreads = 8;
  std::atomic<bool> wentBack{false};
  std::atomic<i64> sharedLast{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&] {
      i64 last = 0;
      for (int i = 0; i < 200000; i++) {
        i64 now = getTimeNs();
        if (now < last) {
          wentBack = true;
        }
        last = now;
        // A value seen by another thread before this read is never larger.
        i64 seen = sharedLast.load();
        // The shared value must be loaded before this clock read. The other way round, another
        // thread could publish a later time in between and a correct clock would fail.
        if (getTimeNs() < seen) {
          wentBack = true;
        }
        i64 prev = sharedLast.load();
        // Raises sharedLast to now unless it is already as large. A failed exchange reloads prev,
        // so the loop also ends once another thread has stored a later time.
        while (prev < now && !sharedLast.compare_exchange_weak(prev, now)) {
        }
      }
    });
  }
  for (std::thread& t : threads) {
    t.join();
  }
  EXPECT_FALSE(wentBack.load());
  EXPECT_GT(getTimeNsForTracing(), 0);
}

TEST(Clock, MonotonicGuardKeepsTheLargestValue) {
  i64 now = getTimeNs();
  EXPECT_GE(makeMonotonic(now - 1000000), now) << "an older time gives the largest one returned";
  EXPECT_GE(makeMonotonic(0), now);
  i64 ahead = getTimeNs() + 5000;
  EXPECT_EQ(makeMonotonic(ahead), ahead);
  // Must hold even if fewer than 5000 ns have passed, so getTimeNs has to respect the value the
  // guard was just raised to.
  EXPECT_GE(getTimeNs(), ahead);
}

TEST(Clock, WallClockAndInfo) {
  i64 before = static_cast<i64>(time(nullptr)) * 1000;
  i64 millis = getCurrentTimeMillis();
  // time() drops the fraction of the second. At 12.7 s it gives 12, so the accepted window runs
  // from 12000 to 13000 ms.
  i64 after = static_cast<i64>(time(nullptr)) * 1000 + 1000;
  EXPECT_GE(millis, before);
  EXPECT_LE(millis, after);
  EXPECT_EQ(str(getTimeNsInfo()), "PerformanceFrequency=1000000000");
}

TEST(CpuTime, ThreadTimeOfABusyThreadGrowsAndMatchesItsCpuClock) {
  std::atomic<int> phase{0};
  ThreadHandle handle = 0;
  clockid_t clock;
  i64 own1 = 0, own2 = 0, ref = 0, viaHandle = 0, refAfter = 0;
  std::thread busy([&] {
    handle = duplicateCurrentThreadHandle();
    pthread_getcpuclockid(pthread_self(), &clock);
    own1 = getCurrentThreadCpuTimeNs();
    burnCpu(30000000);
    own2 = getCurrentThreadCpuTimeNs();
    // The atomic store publishes handle, clock, own1 and own2 to the main thread. The thread then
    // stays alive until phase 2, because its CPU clock id is valid only while it exists.
    phase = 1;
    while (phase.load() != 2) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  while (phase.load() != 1) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The thread sleeps now: its CPU time holds still (within scheduler noise).
  ref = clockNs(clock);
  // Read between ref and refAfter, so a correct value must lie within those two.
  viaHandle = getThreadCpuTimeNs(handle);
  refAfter = clockNs(clock);
  phase = 2;
  busy.join();

  ASSERT_NE(handle, 0u);
  EXPECT_GE(own1, 0);
  EXPECT_GE(own2 - own1, 30000000);
  EXPECT_GE(viaHandle, ref);
  EXPECT_LE(viaHandle, refAfter);
  EXPECT_GE(viaHandle, own2);
  closeThreadHandle(handle);
  EXPECT_EQ(getThreadCpuTimeNs(0), 0);

  i64 mine = getCurrentThreadCpuTimeNs();
  i64 reference = clockNs(CLOCK_THREAD_CPUTIME_ID);
  EXPECT_LE(mine, reference);
  EXPECT_GT(mine, reference - 5000000);
}

TEST(CpuTime, ProcessAndMachineTimes) {
  i64 before = getProcessCpuTimeNs(false);
  i64 machineBefore = getSystemCpuTimeNs(false);
  burnCpu(50000000);
  i64 after = getProcessCpuTimeNs(false);
  i64 machineAfter = getSystemCpuTimeNs(false);
  EXPECT_GE(after - before, 40000000);
  i64 kernel = getProcessCpuTimeNs(true);
  EXPECT_GE(kernel, 0);
  // The total is read after the kernel part, so growth in between cannot break the comparison.
  EXPECT_LE(kernel, getProcessCpuTimeNs(false));

  // The machine's busy time grows at least by what this thread burnt (the
  // counters tick every 10 ms).
  EXPECT_GE(machineAfter - machineBefore, 30000000) << machineBefore << " -> " << machineAfter;
  i64 kernelBusy = getSystemCpuTimeNs(true);
  i64 allBusy = getSystemCpuTimeNs(false);
  ASSERT_GT(kernelBusy, 0);
  EXPECT_GE(allBusy, kernelBusy);
  // Idle time is excluded: the busy time of the machine cannot exceed the
  // time of all its processors since boot.
  i64 sinceBoot = clockNs(CLOCK_BOOTTIME);
  // The extra second is slack. With 4 processors and 100 s since boot, the limit is 401 s.
  EXPECT_LE(allBusy, sinceBoot * sysconf(_SC_NPROCESSORS_CONF) + 1000000000)
      << "busy " << allBusy << " boot " << sinceBoot << " cpus " << sysconf(_SC_NPROCESSORS_CONF);
}

TEST(CpuTime, OtherProcessTimesFromProc) {
  EXPECT_EQ(getOtherProcessCpuTimeNs(0x7ffffff0), -1);
  EXPECT_EQ(getOtherProcessCpuTimeNs(-5), -1);

  pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child spins here until it is killed and so never runs the rest of the test program.
  if (child == 0) {
    volatile u64 sink = 0;
    for (;;) {
      sink = sink + 1;
    }
  }
  // Wait until the child has used at least 50 ms of CPU time.
  i64 used = -1;
  for (int i = 0; i < 500 && used < 50000000; i++) {
    usleep(10000);
    used = getOtherProcessCpuTimeNs(child);
  }
  kill(child, SIGKILL);
  // Reaping has to precede the last check, since a killed child keeps its /proc entry until it is
  // waited for.
  waitpid(child, nullptr, 0);
  EXPECT_GE(used, 50000000);
  EXPECT_EQ(getOtherProcessCpuTimeNs(child), -1) << "gone after it was reaped";
}

TEST(Memory, FiguresOfTheProcessAndTheMachine) {
  i64 physical = getSystemPhysicalMemorySize();
  i64 committed = getProcessMemoryUsage();
  i64 resident = getProcessPhysicalMemoryUsage();
  EXPECT_GT(physical, 64LL * 1024 * 1024);
  EXPECT_GT(committed, 0);
  EXPECT_GT(resident, 0);
  EXPECT_LT(resident, physical);

  // Filling with ones writes to the pages and so makes them resident. Half of the 64 MiB is
  // demanded, which leaves room for other memory being released meanwhile.
  std::vector<char> block(64 * 1024 * 1024, 1);
  EXPECT_GE(getProcessPhysicalMemoryUsage(), resident + 32LL * 1024 * 1024);
  EXPECT_GE(getProcessMemoryUsage(), committed + 32LL * 1024 * 1024);
}

TEST(Sleep, WaitsAtLeastTheTime) {
  i64 start = getTimeNs();
  sleepMs(30);
  EXPECT_GE(getTimeNs() - start, 30000000);
  sleepMs(0);
  sleepMs(-1);
}

}  // namespace
