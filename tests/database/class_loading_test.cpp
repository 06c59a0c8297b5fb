// The class-loading probe's unload rows: the queue filled by ObjectFree and
// its flush into rows.
#include <map>
#include <string>

#include "EventTableTestSupport.h"
#include "database/ClassLoadingProbe.h"
#include "database/PlayerEventAdding.h"
#include "database/StringPool.h"
#include "database/ThreadEventBuffer.h"
#include "database/ThreadInfo.h"
#include "instrumentation/TopProbe.h"

namespace {

// Drives class names through queueUnloadedClass into unloadedClassQueue and then through
// flushUnloadedClasses, which turns them into rows of the class-loading table. The probe's mode
// and statusWord decide whether a name is queued, so each test sets them first, queues its names
// and then flushes with ourLock held. The fixture puts both settings back afterwards and reads
// only rows with ids above the counter value taken in SetUp, so rows of earlier tests stay out of
// the comparison.
struct ClassUnloading : EventRows {
  void SetUp() override {
    EventRows::SetUp();
    // This table does not come from table(), so it is not in made and TearDown leaves it in place
    // with its rows.
    createClassLoadingTable(ZString(kClassLoadingProbeName));
    ASSERT_GE(classLoadingTableId, 32);
    savedMode = classLoadingProbe->mode;
    savedStatus = statusWord;
    firstRow = static_cast<i32>(eventRowCounter.load());
  }
  void TearDown() override {
    classLoadingProbe->mode = savedMode;
    statusWord = savedStatus;
    EventRows::TearDown();
  }
  // The unload rows of this test in the order they were made (by row id;
  // the records reuse freed places): "class|text|thread|frame".
  std::vector<std::string> unloadRows() {
    std::map<i32, std::string> rows;
    EventTable* t = of(classLoadingTableId);
    db->eventTable->forEachRecord([&](i32, EventRecord& r) {
      // A stamp below 1 marks a place that holds no live record.
      if (r.stamp < 1 || r.tableId != classLoadingTableId || r.rowId <= firstRow) return;
      ZString name, text;
      stringById(db, name, t->getIntColumn(&r, 3), "?");
      stringById(db, text, t->getIntColumn(&r, 4), "?");
      rows[r.rowId] = textOf(name) + "|" + textOf(text) + "|" + std::to_string(t->getIntColumn(&r, 1)) + "|" +
                      std::to_string(t->getIntColumn(&r, 2));
    });
    std::vector<std::string> ordered;
    for (const auto& [id, row] : rows) ordered.push_back(row);
    return ordered;
  }
  i32 savedMode = 0;
  u64 savedStatus = 0;
  i32 firstRow = 0;
};

TEST_F(ClassUnloading, TenClassesGiveTenRows) {
  classLoadingProbe->mode = PROBE_ON;
  for (i32 i = 0; i < 10; i++) queueUnloadedClass(new ZString(("com.acme.Gone" + std::to_string(i)).c_str()));
  queueUnloadedClass(nullptr);
  {
    ScopedLock lock(&ourLock, "test:flush");
    flushUnloadedClasses(lock);
  }
  std::vector<std::string> expected;
  for (i32 i = 0; i < 10; i++) expected.push_back("com.acme.Gone" + std::to_string(i) + "|unloaded|0|0");
  EXPECT_EQ(unloadRows(), expected);
  EXPECT_EQ(static_cast<i32>(eventRowCounter.load()), firstRow + 10) << "each with a row id of its own";
  EXPECT_EQ(unloadedClassQueue.items.size, 0);
  EXPECT_NE(pinnedStrings.indexOf(intern("unloaded", false)), -1);
}

TEST_F(ClassUnloading, NothingWhileTheProbeIsInactive) {
  for (i32 mode : {PROBE_OFF, PROBE_DISABLED, PROBE_AUTO}) {
    classLoadingProbe->mode = mode;
    // With 0x1004 an auto probe drops the name, with 0x4 alone (below) it takes it: the extra
    // 0x1000 bit makes the difference.
    statusWord = 0x1004;  // call counting only: auto stays inactive
    queueUnloadedClass(new ZString("com.acme.NotQueued"));
    EXPECT_EQ(unloadedClassQueue.items.size, 0) << mode;
  }
  classLoadingProbe->mode = PROBE_AUTO;
  statusWord = 0x4;  // sampling
  queueUnloadedClass(new ZString("com.acme.Sampled"));
  // The name was accepted while the probe was active. The flush must make no row of it, yet still
  // empty the queue.
  classLoadingProbe->mode = PROBE_OFF;  // off by the time of the flush
  {
    ScopedLock lock(&ourLock, "test:flush");
    flushUnloadedClasses(lock);
  }
  EXPECT_EQ(unloadRows(), std::vector<std::string>{});
  EXPECT_EQ(unloadedClassQueue.items.size, 0);
}

TEST_F(ClassUnloading, AnEmptyQueueReplaysNoBuffer) {
  classLoadingProbe->mode = PROBE_ON;
  const i32 table = this->table("Pending,1,uptime_ns,1");
  // Leaves an event that is not replayed yet, so the cursor stands below eventCount and any replay
  // by the flush shows as a moved cursor.
  appendCreateRow(nullptr, table);  // no thread record: the pseudo thread's buffer
  const i32 pending = unknownThreadInfo->replayCursor.load();
  ASSERT_LT(pending, unknownThreadInfo->eventCount.load());
  ScopedLock lock(&ourLock, "test:flush");
  flushUnloadedClasses(lock);
  EXPECT_EQ(unknownThreadInfo->replayCursor.load(), pending);
  queueUnloadedClass(new ZString("com.acme.Late"));
  flushUnloadedClasses(lock);
  // A single queued name is enough for the flush to replay the buffer to its end.
  EXPECT_EQ(unknownThreadInfo->replayCursor.load(), unknownThreadInfo->eventCount.load());
}

}  // namespace
