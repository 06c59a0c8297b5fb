// Cost of the clocks on the hot paths of tracing, sampling and event
// recording.
#include <benchmark/benchmark.h>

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
