// The cost of the profiling database's hot paths: interning texts into the
// string pool (new and already known) and streaming a table of 1M records
// to the user interface's little-endian writer and to the big-endian
// snapshot writer (fixed-size records and texts). Reported as items (texts
// or records) per second.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "database/DB.h"
#include "database/StringPool.h"
#include "foundation/AbstractWriter.h"
#include "foundation/Progress.h"
#include "foundation/ScopedLock.h"

namespace {

constexpr i32 kRecords = 1000000;

DB* database() {
  if (ourDb == nullptr) {
    createDatabase(1000);
  }
  return ourDb;
}

// Drains into nothing, like a socket that takes everything at once.
class DiscardingWriter : public AbstractWriter {
 public:
  explicit DiscardingWriter(i32 order) : AbstractWriter(0x400000, true, order) {}
  void flush() override {
    drained += used;
    used = 0;
  }
  i64 drained = 0;
};

std::vector<std::string> texts(i32 count, const char* prefix) {
  std::vector<std::string> out;
  out.reserve(static_cast<size_t>(count));
  for (i32 i = 0; i < count; i++) out.push_back(prefix + std::to_string(i) + ".method(java.lang.String, int)");
  return out;
}

void BM_InternNewTexts(benchmark::State& state) {
  database();
  ScopedLock lock(&ourLock, "bench:1");
  static i32 round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::vector<std::string> batch = texts(10000, ("com.example.round" + std::to_string(round++) + ".C").c_str());
    state.ResumeTiming();
    for (const std::string& t : batch) benchmark::DoNotOptimize(intern(t.c_str(), false));
  }
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_InternNewTexts)->Iterations(20);

void BM_InternKnownTexts(benchmark::State& state) {
  database();
  ScopedLock lock(&ourLock, "bench:2");
  const std::vector<std::string> batch = texts(10000, "com.example.known.C");
  for (const std::string& t : batch) intern(t.c_str(), false);
  for (auto _ : state) {
    for (const std::string& t : batch) benchmark::DoNotOptimize(intern(t.c_str(), false));
  }
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_InternKnownTexts);

// A "cpu_profiling" table of 1M live records, written whole (since 0).
CpuProfilingTable& cpuTable() {
  static CpuProfilingTable* table = [] {
    auto* t = new CpuProfilingTable("cpu_profiling", 1, 1024);
    for (i32 i = 1; i <= kRecords; i++) *t->record(i, true) = CpuProfilingRecord{1, 1000LL * i, i};
    return t;
  }();
  return *table;
}

// A "method" table of 1M records with 24 bytes of fields each.
MethodTable& methodRecords() {
  static MethodTable* table = [] {
    auto* t = new MethodTable("method", 1, 0xA00000);
    for (i32 i = 1; i <= kRecords; i++) *t->record(i, true) = MethodRecord{1, i, i + 1, i + 2, i + 3, 0, 0x80};
    return t;
  }();
  return *table;
}

// A "string" table of 1M texts of 24 bytes each.
StringTable& stringRecords() {
  static StringTable* table = [] {
    static char text[] = "java/lang/StringBuilder1";
    auto* t = new StringTable("string", 1, 1024);
    for (i32 i = 1; i <= kRecords; i++) *t->record(i, true) = StringRecord{1, text};
    return t;
  }();
  return *table;
}

template <class Table>
void streamRecords(benchmark::State& state, Table& table, i32 order) {
  for (auto _ : state) {
    DiscardingWriter writer(order);
    Progress progress{0, 0};
    table.write(&writer, 0, 0, 0, &progress);
    writer.flush();
    benchmark::DoNotOptimize(writer.drained);
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_StreamCpuRecordsSocket(benchmark::State& state) { streamRecords(state, cpuTable(), 1); }
void BM_StreamCpuRecordsSnapshot(benchmark::State& state) { streamRecords(state, cpuTable(), 0); }
void BM_StreamMethodRecordsSocket(benchmark::State& state) { streamRecords(state, methodRecords(), 1); }
void BM_StreamStringRecordsSocket(benchmark::State& state) { streamRecords(state, stringRecords(), 1); }
BENCHMARK(BM_StreamCpuRecordsSocket)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamCpuRecordsSnapshot)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamMethodRecordsSocket)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamStringRecordsSocket)->Unit(benchmark::kMillisecond);

// Only the records changed since generation 1: the count pass still walks
// the whole table.
void BM_StreamNothingChanged(benchmark::State& state) {
  CpuProfilingTable& table = cpuTable();
  for (auto _ : state) {
    DiscardingWriter writer(1);
    Progress progress{0, 0};
    table.write(&writer, 1, 0, 0, &progress);
    benchmark::DoNotOptimize(writer.drained);
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_StreamNothingChanged)->Unit(benchmark::kMillisecond);

}  // namespace
