// The table record stream: count, then index, stamp and (for live records)
// the fields of every record changed since a generation, in the writer's
// byte order.
#include <functional>
#include <memory>

#include "DbTestSupport.h"
#include "foundation/LogCapture.h"

namespace {

struct StreamCase {
  const char* table;
  // Builds the table with a live record at index 1 (stamp 3) and a deleted
  // one at index 2 (stamp -4).
  std::function<DBTableBase*()> make;
  // The fields of the live record.
  std::function<void(Bytes&)> fields;
};

template <class Table, class Fill>
DBTableBase* tableWith(const char* name, Fill fill) {
  auto* t = new Table(name, 1, 1024);
  auto* live = t->record(1, true);
  fill(*live);
  live->stamp = 3;
  t->record(2, true)->stamp = -4;
  return t;
}

std::vector<StreamCase> allCases() {
  return {
      {"string",
       [] { return tableWith<StringTable>("string", [](StringRecord& r) { r.text = const_cast<char*>("abc"); }); },
       [](Bytes& b) { b.text("abc"); }},
      {"thread",
       [] {
         return tableWith<ThreadTable>("thread", [](ThreadRecord& r) {
           r = ThreadRecord{0, 11, 12, 13, 14, 0x0102030405060708LL, 1, 1000000007LL, -2};
         });
       },
       [](Bytes& b) { b.i32v(11).i32v(12).i32v(13).i32v(14).i64v(0x0102030405060708LL).i32v(1).i64v(1000000007LL).i64v(-2); }},
      {"method",
       [] { return tableWith<MethodTable>("method", [](MethodRecord& r) { r = MethodRecord{0, 1, 2, 3, 4, 5, 0x80001001u}; }); },
       [](Bytes& b) { b.i32v(1).i32v(2).i32v(3).i32v(4).i32v(5).i32v(0x80001001LL); }},
      {"thread_frame",
       [] { return tableWith<ThreadFrameTable>("thread_frame", [](ThreadFrameRecord& r) { r = {0, 7, 99}; }); },
       [](Bytes& b) { b.i32v(7).i32v(99); }},
      {"monitor",
       [] { return tableWith<MonitorTable>("monitor", [](MonitorRecord& r) { r = {0, 1, 2, 3, 4, 5000000000LL, 6}; }); },
       [](Bytes& b) { b.i32v(1).i32v(2).i32v(3).i32v(4).i64v(5000000000LL).i64v(6); }},
      {"cpu_profiling",
       [] { return tableWith<CpuProfilingTable>("cpu_profiling", [](CpuProfilingRecord& r) { r = {0, 123456789012LL, 42}; }); },
       [](Bytes& b) { b.i64v(123456789012LL).i64v(42); }},
      {"instance_count",
       [] { return tableWith<InstanceCountTable>("instance_count", [](InstanceCountRecord& r) { r = {0, 9, 100, 1600}; }); },
       [](Bytes& b) { b.i32v(9).i32v(100).i64v(1600); }},
      {"frame",
       [] { return tableWith<FrameTable>("frame", [](FrameRecord& r) { r = {0, 0, 0xC0500005u, -1, 4}; }); },
       [](Bytes& b) { b.i32v(0).i32v(0xC0500005LL).i32v(-1).i32v(4); }},
      {"table_generation", [] { return tableWith<TableGenerationTable>("table_generation", [](TableGenerationRecord&) {}); },
       [](Bytes&) {}},
      {"snapshot",
       [] { return tableWith<SnapshotTable>("snapshot", [](SnapshotRecord& r) { r = {0, 8, -77}; }); },
       [](Bytes& b) { b.i32v(8).i64v(-77); }},
      {"alloc_info",
       [] { return tableWith<AllocInfoTable>("alloc_info", [](AllocInfoRecord& r) { r = {0, 3, 96, 12}; }); },
       [](Bytes& b) { b.i64v(3).i64v(96).i64v(12); }},
      {"generation",
       [] { return tableWith<GenerationTable>("generation", [](GenerationRecord& r) { r = {0, 5, 2500000LL}; }); },
       [](Bytes& b) { b.i32v(5).i64v(2500000LL); }},
      {"properties",
       [] { return tableWith<PropertyTable>("properties", [](PropertyRecord& r) { r = {0, 21, -1}; }); },
       [](Bytes& b) { b.i32v(21).i32v(-1); }},
      {"tele",
       [] {
         auto* t = new TelemetryTable("tele", 0, 4);
         t->records.append();  // absolute index 0, never stamped: not in the stream
         TelemetryRecord& r = t->records.append();
         r.values.ensureIndex(11);
         for (i32 i = 0; i < 12; i++) r.values.set(i, 100 + i);
         r.values.add(31);  // key
         r.values.add(32);  // value
         r.hasThreadStates = true;
         r.threadStates.add(_ThreadState{5, 6, 0x401, 7000000000LL});
         r.stamp = 3;
         t->records.append().stamp = -4;
         return t;
       },
       [](Bytes& b) {
         b.i32v(1).i32v(1);
         for (i32 i = 0; i < 12; i++) b.i32v(100 + i);
         b.i32v(31).i32v(32);
         b.i32v(5).i32v(6).i32v(0x401).i64v(7000000000LL);
       }},
      {"exception",
       [] { return tableWith<ExceptionTable>("exception", [](ExceptionRecord& r) { r = {0, 1, 2, 3, 4, 5}; }); },
       [](Bytes& b) { b.i32v(1).i32v(2).i32v(3).i32v(4).i64v(5); }},
      {"event",
       [] {
         return tableWith<EventRecordTable>("event", [](EventRecord& r) {
           r.tableId = 32;
           r.rowId = 77;
           r.myValues.add(1);
           r.myValues.add(-2);
           r.myValues.add(3);
         });
       },
       [](Bytes& b) { b.i32v(32).i32v(77).i32v(3).i32v(1).i32v(-2).i32v(3); }},
      {"code_point",
       [] { return tableWith<CodePointTable>("code_point", [](CodePointRecord& r) { r = {0, 0x80000, 1}; }); },
       [](Bytes& b) { b.i32v(0x80000).i32v(1); }},
      {"call_count",
       [] { return tableWith<CallCountTable>("call_count", [](CallCountRecord& r) { r = {0, 10, 4}; }); },
       [](Bytes& b) { b.i64v(6); }},
      {"alloc_point",
       [] { return tableWith<AllocPointTable>("alloc_point", [](AllocPointRecord& r) { r = {0, static_cast<i32>(0x80000003u), 17}; }); },
       [](Bytes& b) { b.i32v(static_cast<i32>(0x80000003u)).i32v(17); }},
      {"alloc_object_count",
       [] { return tableWith<AllocObjectCountTable>("alloc_object_count", [](AllocObjectCountRecord& r) { r = {0, 1LL << 40, 1}; }); },
       [](Bytes& b) { b.i64v((1LL << 40) - 1); }},
  };
}

TEST(RecordStream, EveryRecordTypeInBothByteOrders) {
  const std::vector<StreamCase> cases = allCases();
  ASSERT_EQ(cases.size(), 20u);
  for (const StreamCase& c : cases) {
    for (i32 order : {1, 0}) {
      std::unique_ptr<DBTableBase> table(c.make());
      // The telemetry ring numbers its records from 0: the live one is 1,
      // the deleted one 2, like the chunked tables.
      Bytes expected(order);
      expected.i32v(2).i32v(1).i32v(3);
      c.fields(expected);
      expected.i32v(2).i32v(-4);
      EXPECT_EQ(hexOf(streamOf(table.get(), order)), hexOf(expected.bytes))
          << c.table << (order == 1 ? " little-endian" : " big-endian");
    }
  }
}

TEST(RecordStream, LiteralBytesOfAThreadRecord) {
  ThreadTable t("thread", 1, 1024);
  ThreadRecord* r = t.record(1, true);
  *r = ThreadRecord{1, 2, 3, 4, 5, 6, 1, 7, 0};
  EXPECT_EQ(hexOf(streamOf(&t, 1)),
            "01000000" "01000000" "01000000"
            "02000000" "03000000" "04000000" "05000000" "0600000000000000" "01000000" "0700000000000000"
            "0000000000000000");
  EXPECT_EQ(hexOf(streamOf(&t, 0)),
            "00000001" "00000001" "00000001"
            "00000002" "00000003" "00000004" "00000005" "0000000000000006" "00000001" "0000000000000007"
            "0000000000000000");
}

TEST(RecordStream, OnlyRecordsChangedSinceTheGeneration) {
  CpuProfilingTable t("cpu_profiling", 1, 1024);
  *t.record(1, true) = CpuProfilingRecord{3, 1, 1};
  *t.record(2, true) = CpuProfilingRecord{-7, 0, 0};  // deleted at generation 7
  *t.record(5, true) = CpuProfilingRecord{9, 2, 2};
  struct Row {
    i32 since;
    std::vector<i32> indexes;
  };
  for (const Row& row : std::vector<Row>{{0, {1, 2, 5}}, {3, {2, 5}}, {5, {2, 5}}, {7, {5}}, {9, {}}}) {
    Bytes expected(1);
    expected.i32v(static_cast<i64>(row.indexes.size()));
    for (i32 i : row.indexes) {
      const CpuProfilingRecord* r = t.record(i, false);
      expected.i32v(i).i32v(r->stamp);
      if (r->stamp > 0) expected.i64v(r->timeNs).i64v(r->count);
    }
    EXPECT_EQ(hexOf(streamOf(&t, 1, row.since)), hexOf(expected.bytes)) << "since " << row.since;
  }
}

TEST(RecordStream, StringTexts) {
  StringTable t("string", 1, 1024);
  *t.record(1, true) = StringRecord{2, nullptr};
  *t.record(2, true) = StringRecord{2, const_cast<char*>("")};
  *t.record(3, true) = StringRecord{-2, nullptr};
  Bytes expected(0);
  expected.i32v(3).i32v(1).i32v(2).i32v(-1).i32v(2).i32v(2).i32v(0).i32v(3).i32v(-2);
  EXPECT_EQ(hexOf(streamOf(&t, 0)), hexOf(expected.bytes));
}

TEST(RecordStream, TelemetryThreadStatesAndPairs) {
  TelemetryTable t("tele", 0, 3);
  TelemetryRecord& none = t.records.append();
  none.values.ensureIndex(11);
  none.stamp = 1;
  TelemetryRecord& empty = t.records.append();
  empty.values.ensureIndex(11);
  empty.hasThreadStates = true;
  empty.stamp = 1;
  Bytes expected(1);
  expected.i32v(2);
  for (i32 index : {0, 1}) {
    expected.i32v(index).i32v(1).i32v(0).i32v(index == 0 ? -1 : 0);
    for (i32 i = 0; i < 12; i++) expected.i32v(0);
  }
  EXPECT_EQ(hexOf(streamOf(&t, 1)), hexOf(expected.bytes));

  // Fewer than the 12 standard values is a broken record.
  t.records.get(1)->values.size = 11;
  EXPECT_EQ(fatalLineOf([&] { streamOf(&t, 1); }).rfind("error at DB:861: assertion failed", 0), 0u);
}

TEST(RecordStream, ProgressAdvancesInProportion) {
  PropertyTable t("properties", 1, 1024);
  for (i32 i = 1; i <= 4; i++) *t.record(i, true) = PropertyRecord{1, i, i};
  MemoryWriter w(1);
  Progress progress{0, 0};
  t.write(&w, 0, 10, 20, &progress);
  // Records 0..3 report 10, 12, 15 and 17.
  EXPECT_EQ(progress.last, 17);
  Progress behind{0, 50};
  t.write(&w, 0, 10, 20, &behind);
  EXPECT_EQ(behind.last, 50);

  EXPECT_EQ(fatalLineOf([&] { t.write(&w, 0, 0, 0, nullptr); }).rfind("error at DB:143: assertion failed: value is NULL", 0),
            0u);
}

}  // namespace
