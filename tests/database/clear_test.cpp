// The clearing of telemetry charts and the recorders flag of the clearings.
#include "DbTestSupport.h"
#include "database/Clear.h"
#include "database/Exceptions.h"
#include "database/StringPool.h"
#include "foundation/Fatal.h"
#include "foundation/LogCapture.h"
#include "foundation/ScopedLock.h"
#include "snapshots/ObjectEnumerator.h"
#include "state/JavaGlobals.h"

namespace {

// A ring holding the absolute indexes base to base + 9 (40 to 49 in a new
// process).
TEST(Clear, TelemetryChartsStartAgainAfterTheWindow) {
  DB* db = testDb();
  ScopedLock lock(&ourLock, "test");
  const i32 base = db->teleTable->records.end + 40;
  while (db->teleTable->records.end < base) db->newTelemetryRecord();
  // Clearing moves start up to end, so the ten records made next are the whole window. Ten fit
  // into the ring's 16 places, so none of them pushes out another.
  db->teleTable->clear();
  ASSERT_EQ(db->teleTable->records.start, base);
  for (i32 i = base; i < base + 10; i++) {
    TelemetryRecord& r = db->newTelemetryRecord();
    r.values.set(3, i);
    r.hasThreadStates = true;
    r.threadStates.add(_ThreadState{5, 6, 7, 8});
  }
  ASSERT_EQ(db->teleTable->records.end, base + 10);
  TelemetryRecord* kept[10];
  // The pointers are taken before the clearing because get() answers null for these indexes
  // afterwards, while the checks below still have to look into the slots.
  for (i32 i = 0; i < 10; i++) kept[i] = db->teleTable->records.get(base + i);
  db->generation += 1;
  clearTelemetryCharts(lock);
  EXPECT_EQ(db->teleTable->records.start, base + 10);
  EXPECT_EQ(db->teleTable->records.get(base + 5), nullptr);
  for (TelemetryRecord* r : kept) {
    // A negative stamp marks the record as removed in that generation. The slot is also reset to
    // its 12 zero values.
    EXPECT_EQ(r->stamp, -db->generation);
    EXPECT_EQ(r->values.size, 12);
    EXPECT_EQ(r->values.get(3), 0);
    EXPECT_EQ(r->threadStates.size, 0);
    EXPECT_FALSE(r->hasThreadStates);
  }
  const i32 p = db->findProperty(intern("zor.telemetry.new.start.index", false));
  ASSERT_GE(p, 0);
  // The property tells where the charts start again: a window of 40 to 49 gives 50. Since end is
  // exclusive, the next record is end - 1, again 50.
  EXPECT_EQ(db->propertyTable->record(p, false)->value, base + 10);
  db->newTelemetryRecord();
  EXPECT_EQ(db->teleTable->records.end - 1, base + 10) << "the next record has the next index";
}

// The flag is down after every clearing, also one that fails half way.
TEST(Clear, RecordersNeedNoLockAfterAnyClearing) {
  testDb();
  if (objectEnumerator == nullptr) objectEnumerator = new ObjectEnumerator();
  using Clearing = void (*)(ScopedLock&);
  const Clearing clearings[] = {&clearCpuProfilingData, &clearAllocationRecordingData, &clearExceptionTelemetry,
                                &clearMonitorProfilingData, &clearTelemetryCharts};
  for (Clearing clear : clearings) {
    ScopedLock lock(&ourLock, "test");
    clear(lock);
    // Checked while the lock is still held, so the flag has to fall within the clearing itself and
    // not on unlocking.
    EXPECT_FALSE(recordersMustLock.load());
  }
  LogCapture log;
  DB* db = ourDb;
  for (Clearing clear : clearings) {
    ScopedLock lock(&ourLock, "test");
    // Without a database each clearing throws. The pointer is put back before the next check, and
    // the lock is held throughout, so no other holder of it sees the null.
    ourDb = nullptr;
    EXPECT_THROW(clear(lock), ZORRuntimeException);
    ourDb = db;
    EXPECT_FALSE(recordersMustLock.load());
  }
  EXPECT_NE(log.text().find("error at CountingSupport:74: db is NULL"), std::string::npos) << log.text();
}

}  // namespace
