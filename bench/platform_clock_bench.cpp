// Cost of the clocks on the hot paths of tracing, sampling and event
// recording, beside the other ways Linux offers to read a thread's CPU time
// (none of them in the vDSO: each is a system call), and the measurement of
// a reading's cost that CPU tracing makes when it starts.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <ctime>

#include "foundation/CommonUtils.h"
#include "foundation/UptimeClock.h"
#include "foundation/WinTime.h"

static void BM_getTimeNs(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(getTimeNs());
  }
}
BENCHMARK(BM_getTimeNs)->Threads(1)->Threads(8);

static void BM_getTimeNsForTracing(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(getTimeNsForTracing());
  }
}
BENCHMARK(BM_getTimeNsForTracing);

static void BM_getCurrentThreadCpuTimeNs(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(getCurrentThreadCpuTimeNs());
  }
}
BENCHMARK(BM_getCurrentThreadCpuTimeNs);

static void BM_getThreadCpuTimeNsOfAHandle(benchmark::State& state) {
  const ThreadHandle self = duplicateCurrentThreadHandle();
  for (auto _ : state) {
    benchmark::DoNotOptimize(getThreadCpuTimeNs(self));
  }
  closeThreadHandle(self);
}
BENCHMARK(BM_getThreadCpuTimeNsOfAHandle);

static void BM_getrusageThread(benchmark::State& state) {
  struct rusage usage;
  for (auto _ : state) {
    benchmark::DoNotOptimize(getrusage(RUSAGE_THREAD, &usage));
  }
}
BENCHMARK(BM_getrusageThread);

static void BM_clockProcessCputime(benchmark::State& state) {
  struct timespec ts;
  for (auto _ : state) {
    benchmark::DoNotOptimize(clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts));
  }
}
BENCHMARK(BM_clockProcessCputime);

static void BM_measureClockReadCosts(benchmark::State& state) {
  ClockReadCosts costs;
  for (auto _ : state) {
    costs = measureClockReadCosts();
    benchmark::DoNotOptimize(costs);
  }
  state.counters["wall_ns"] = static_cast<double>(costs.wallNs);
  state.counters["thread_cpu_ns"] = static_cast<double>(costs.threadCpuNs);
}
BENCHMARK(BM_measureClockReadCosts)->Unit(benchmark::kMicrosecond);

static void BM_uptimeElapsedNs(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(agentUptimeClock.elapsedNs());
  }
}
BENCHMARK(BM_uptimeElapsedNs);

static void BM_wildcardMatchClassPattern(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(wildcardMatch("com.example.*.service.*Impl", "com.example.shop.service.OrderServiceImpl"));
  }
}
BENCHMARK(BM_wildcardMatchClassPattern);
