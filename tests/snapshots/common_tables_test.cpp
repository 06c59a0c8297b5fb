// The table writer shared by snapshots and the table stream: selection,
// order, kind bytes, since-generations and the properties it refreshes.
#include "database/DbTestSupport.h"
#include "database/StringPool.h"
#include "foundation/ScopedLock.h"
#include "snapshots/SnapshotCommon.h"
#include "state/JavaGlobals.h"

namespace {

std::vector<u8> written(u32 mask, const i32* since, bool kindBytes) {
  MemoryWriter w(1);
  Progress progress{0, 0};
  ScopedLock lock(&ourLock, "test");
  writeCommonTables(lock, nullptr, nullptr, ourDb, &w, mask, 0, 0, &progress, since, kindBytes);
  return w.all();
}

i32 propertyValue(const char* name) {
  const i32 i = ourDb->findProperty(intern(name, false));
  return i < 0 ? -1 : ourDb->propertyTable->record(i, false)->value;
}

TEST(CommonTables, SelectedTablesInOrder) {
  DB* db = testDb();
  EXPECT_TRUE(written(0, nullptr, false).empty()) << "a mask without tables writes nothing";
  const i32 now = db->generation;
  // Tables 8 and 9, each announced by its index; both streams are empty
  // for a since-generation at the current one.
  i32 since[BUILTIN_TABLE_COUNT] = {};
  since[8] = now;
  since[9] = now;
  const std::vector<u8> plain = written((1u << 8) | (1u << 9), since, false);
  EXPECT_EQ(hexOf(plain), hexOf(Bytes(1).i32v(8).i32v(0).i32v(9).i32v(0).bytes));
  const std::vector<u8> framed = written(1u << 9, since, true);
  std::vector<u8> expected = {2};
  const std::vector<u8> rest = Bytes(1).i32v(9).i32v(0).bytes;
  expected.insert(expected.end(), rest.begin(), rest.end());
  EXPECT_EQ(hexOf(framed), hexOf(expected));
  // Without since-generations every record is written.
  const std::vector<u8> all = written(1u << TABLE_PROPERTIES, nullptr, false);
  ASSERT_GT(all.size(), 8u);
  EXPECT_EQ(hexOf(std::vector<u8>(all.begin(), all.begin() + 4)), hexOf(Bytes(1).i32v(TABLE_PROPERTIES).bytes));
}

TEST(CommonTables, CpuPeriodProperties) {
  testDb();
  const i64 savedStart = cpuProfilingStartNs;
  const i64 savedStop = cpuProfilingStopNs;
  cpuProfilingStartNs = 0;
  // -1 in a new process, the value an earlier test wrote otherwise.
  const i32 before = propertyValue("zor.cpu.profiling.start.ns.low");
  written(1u << TABLE_CPU_PROFILING, nullptr, false);
  EXPECT_EQ(propertyValue("zor.cpu.profiling.start.ns.low"), before) << "not written before CPU data were cleared";
  cpuProfilingStartNs = (7LL << 32) | 5;
  cpuProfilingStopNs = (9LL << 32) | 3;
  written(1u << TABLE_CPU_PROFILING, nullptr, false);
  EXPECT_EQ(propertyValue("zor.cpu.profiling.start.ns.low"), 5);
  EXPECT_EQ(propertyValue("zor.cpu.profiling.start.ns.high"), 7);
  EXPECT_EQ(propertyValue("zor.cpu.profiling.end.ns.low"), 3);
  EXPECT_EQ(propertyValue("zor.cpu.profiling.end.ns.high"), 9);
  EXPECT_EQ(propertyValue("zor.event.table.limit"), 100000);
  EXPECT_NE(ourDb->findProperty(intern("zor.uptime.ns.high", false)), -1);
  cpuProfilingStartNs = savedStart;
  cpuProfilingStopNs = savedStop;
}

}  // namespace
