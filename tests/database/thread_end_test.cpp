// Thread end with synthetic thread records: which ended threads are merged
// into the oldest finished threads, and which dead thread records a
// collection removes.
#include <string>
#include <vector>

#include "DbTestSupport.h"
#include "database/EventReplay.h"
#include "database/EventTable.h"
#include "database/Filter.h"
#include "database/Monitors.h"
#include "database/StringPool.h"
#include "database/ThreadEnd.h"
#include "database/ThreadInfo.h"
#include "database/ZMethod.h"
#include "database/ZNodeTree.h"
#include "foundation/LogCapture.h"
#include "foundation/ScopedLock.h"
#include "foundation/WinTime.h"
#include "snapshots/ObjectEnumerator.h"
#include "state/JavaGlobals.h"
#include "state/Options.h"

namespace {

class ThreadEnd : public ::testing::Test {
 protected:
  // The list of finished threads and the counters are globals of the process, so each test starts
  // them afresh. Emptying the list merges nothing: the records of threads that earlier tests ended
  // stay in the thread table.
  void SetUp() override {
    testDb();
    if (objectEnumerator == nullptr) objectEnumerator = new ObjectEnumerator();
    finishedThreads.size = 0;
    mergeStart = 0;
    mergeHappened = false;
    threadEndCount = 0;
    deadThreadCollections = 0;
    savedGcDisabled = threadGcDisabled;
    threadGcDisabled = 0;
    savedStatus = statusWord;
    statusWord = 0x10600;
    savedLimit = ourOptions.deadThreadLimit;
    ourOptions.deadThreadLimit = 50;
  }
  void TearDown() override {
    statusWord = savedStatus;
    threadGcDisabled = savedGcDisabled;
    ourOptions.deadThreadLimit = savedLimit;
  }

  ThreadInfo* start() {
    ScopedLock lock(&ourLock, "test");
    auto* t = new ThreadInfo(ZString("short"), ZString(), 0, 0, nullptr, false);
    addToAllThreads(t, lock);
    return t;
  }
  struct Ended {
    i32 first;   // serial
    i32 second;  // thread record index
    i32 threadIndex;
  };
  // Ends and deletes the thread under one lock. The numbers are copied first because t is gone
  // when the caller needs them to find what became of its record.
  Ended end(ThreadInfo* t) {
    ScopedLock lock(&ourLock, "test");
    const Ended id{t->serial, t->threadRecordIndex, t->threadIndex};
    onThreadEnd(t, lock);
    delete t;
    return id;
  }
  // Each thread ends before the next one starts, so the result runs from the oldest end to the
  // newest and its positions can be compared with finishedThreads.
  std::vector<Ended> startAndEnd(int n) {
    std::vector<Ended> ids;
    for (int i = 0; i < n; i++) ids.push_back(end(start()));
    return ids;
  }
  // Creates a record that does not exist, so a wrong index shows up as zeros in the checks and not
  // as a null pointer.
  ThreadRecord& recordAt(i32 index) { return *ourDb->threadTable->record(index, true); }

  u64 savedStatus = 0;
  i32 savedGcDisabled = 0;
  i32 savedLimit = 0;
};

// With a limit of 50, 60 finished threads are still left alone; the 61st end cuts the list back to
// 50, which takes 61 - 50 = 11 from its front. A record's threadIndex of 0 marks it as merged.
TEST_F(ThreadEnd, The61stEndMergesTheElevenOldest) {
  ThreadInfo* live = start();
  auto first = startAndEnd(60);
  EXPECT_EQ(finishedThreads.size, 60);
  EXPECT_FALSE(mergeHappened);
  for (const Ended& e : first) EXPECT_GT(recordAt(e.second).threadIndex, 0);
  EXPECT_GT(recordAt(first[0].second).endTimeNs, 0);

  auto last = startAndEnd(1);
  EXPECT_TRUE(mergeHappened);
  ASSERT_EQ(finishedThreads.size, 50);
  EXPECT_EQ(finishedThreads.get(0), first[11].first);
  for (int i = 0; i < 11; i++) {
    EXPECT_EQ(recordAt(first[i].second).threadIndex, 0) << i;
    EXPECT_EQ(recordAt(first[i].second).stamp, ourDb->generation);  // kept until a collection
  }
  EXPECT_GT(recordAt(first[11].second).threadIndex, 0);
  EXPECT_GT(recordAt(last[0].second).threadIndex, 0);
  // The merged thread indexes are handed out again.
  const i32 reused = threadIndexPool.peek();
  // The test asks that the next index is one of the eleven merged ones, and leaves open which of
  // them comes first.
  bool wasMerged = false;
  for (int i = 0; i < 11; i++) wasMerged |= reused == first[i].threadIndex;
  EXPECT_TRUE(wasMerged) << reused;
  end(live);
}

TEST_F(ThreadEnd, WhileNothingRecordsEarlierEndsAreNeverMerged) {
  auto before = startAndEnd(5);
  statusWord = 0;
  auto idle = startAndEnd(56);  // 61 ended: 5 of them before recording stopped
  // Ends made while recording are protected by their position: mergeStart is 5, so merging begins
  // behind them. Of 61 threads, 5 are protected and 50 more are kept, which leaves 61 - 5 - 50 = 6
  // to merge.
  EXPECT_EQ(mergeStart, 5);
  ASSERT_EQ(finishedThreads.size, 55);  // the 6 oldest of the idle ones merged
  for (int i = 0; i < 5; i++) {
    EXPECT_EQ(finishedThreads.get(i), before[i].first);
    EXPECT_GT(recordAt(before[i].second).threadIndex, 0);
  }
  for (int i = 0; i < 6; i++) EXPECT_EQ(recordAt(idle[i].second).threadIndex, 0) << i;
  EXPECT_EQ(finishedThreads.get(5), idle[6].first);
  // Recording again: merging starts at the front once more.
  statusWord = 0x80;
  // The 55 left and 6 more make 61 again. Now the 11 at the front go, and the 5 threads protected
  // until here are the first of them.
  startAndEnd(6);
  EXPECT_EQ(mergeStart, 0);
  EXPECT_EQ(finishedThreads.size, 50);
  EXPECT_EQ(recordAt(before[0].second).threadIndex, 0);
}

TEST_F(ThreadEnd, CollectionKeepsTheRecordsStillNamed) {
  {
    // Merged records that earlier tests left go first.
    LogCapture quiet;
    ScopedLock lock(&ourLock, "test");
    // Without this run the first logged collection would also count older merged records, and the
    // 8 expected below would not hold.
    collectDeadThreads(lock);
    deadThreadCollections = 0;
  }
  LogCapture log;
  auto ended = startAndEnd(61);  // the 11 oldest merged
  const i32 ownerSerial = ended[0].first;
  const i32 thrower = ended[1].first;
  const i32 rowThread = ended[2].first;
  {
    ScopedLock lock(&ourLock, "test");
    DB* db = ourDb;
    // A monitor owned by a merged thread, an exception record and an
    // event-table row that name merged threads.
    const i32 m = db->monitorTable->ids.allocate();
    *db->monitorTable->record(m, true) = MonitorRecord{db->generation, oldestFinishedThreads->serial, 3,
                                                      ownerSerial, 0, 100, 1};
    // The exception record names its thread by serial, as the monitor and the event row do. Each
    // of the three merged threads is named in a different table, so every kind of reference has to
    // be found by itself.
    const i32 e = db->exceptionTable->ids.allocate();
    *db->exceptionTable->record(e, true) = ExceptionRecord{db->generation, thrower, 3, 0, 0, 1};
    const i32 table = db->createEventTable(ZString("Named rows\n2\nuptime_ns\n1\nthread\n0\n"));
    ASSERT_GE(table, 32);
    EventTable* t = eventTableOf(db, table);
    const i32 r = db->eventTable->ids.allocate();
    EventRecord* row = db->eventTable->record(r, true);
    row->tableId = table;
    row->rowId = 1;
    // The value slots have to exist before setIntColumn writes into one of them.
    row->myValues.ensureIndex(t->slotCount - 1);
    t->setIntColumn(row, t->threadColumn, rowThread);
    row->stamp = db->generation;
    collectDeadThreads(lock);
    // The second run has nothing left to remove; its log line must report 0.
    collectDeadThreads(lock);
  }
  for (int i = 0; i < 3; i++) EXPECT_GT(recordAt(ended[i].second).stamp, 0) << i;
  // 11 merged less the 3 still named leaves 8 to remove. A removed record keeps its place with the
  // negated generation as its stamp, so readers of the table can learn of the deletion.
  for (int i = 3; i < 11; i++) {
    const ThreadRecord& r = recordAt(ended[i].second);
    EXPECT_EQ(r.stamp, -ourDb->generation) << i;
    EXPECT_EQ(r.serial, 0);
  }
  for (int i = 11; i < 61; i++) EXPECT_GT(recordAt(ended[i].second).stamp, 0) << i;
  std::vector<std::string> gc;
  for (const std::string& m : log.messages()) {
    if (m.rfind("TRN: gc #", 0) == 0) gc.push_back(m);
  }
  ASSERT_EQ(gc.size(), 2u);
  EXPECT_EQ(gc[0].rfind("TRN: gc #0 ", 0), 0u) << gc[0];
  EXPECT_NE(gc[0].find("-8=") , std::string::npos) << gc[0];
  EXPECT_EQ(gc[1].rfind("TRN: gc #1 ", 0), 0u) << gc[1];
  EXPECT_NE(gc[1].find("-0 ms="), std::string::npos) << gc[1];
  // The first equals sign belongs to the milliseconds, so nothing is listed after a count of 0.
  EXPECT_EQ(gc[1].find('='), gc[1].find("ms=") + 2) << gc[1];
}

// Every 512th end after a merge collects dead records; every 128th collects
// strings, with or without _disable_thread_gc.
TEST_F(ThreadEnd, CollectionsRunByTheEndCount) {
  for (const i32 disabled : {0, 1}) {
    threadGcDisabled = disabled;
    threadEndCount = 0;
    mergeHappened = true;
    LogCapture log;
    {
      ScopedLock lock(&ourLock, "test");
      // A string collection needs at least 10000 texts in the pool and 2000 more than after the
      // last one. These 12100 new texts meet both conditions in either pass.
      for (int i = 0; i < 12100; i++) intern(("tmp." + std::to_string(disabled) + "." + std::to_string(i)).c_str(), false);
    }
    const i32 stringRuns = collectCount;
    startAndEnd(511);
    // The ends 128, 256 and 384 each try a string collection, but after the first one the pool has
    // not grown by another 2000 texts.
    EXPECT_EQ(collectCount, stringRuns + 1) << disabled;  // at the 128th (the pool has grown only then)
    EXPECT_EQ(log.text().find("TRN: gc #"), std::string::npos);
    startAndEnd(1);
    EXPECT_EQ(log.text().find("TRN: gc #") != std::string::npos, disabled == 0) << disabled;
  }
}

// A thread that an exception ends leaves its traced frames open (they report
// no exit): they are charged up to the thread's end.
TEST_F(ThreadEnd, TracedFramesLeftOpenAreChargedUpToTheEnd) {
  statusWord = 0xC;  // CPU tracing
  const bool savedWallTime = allMethodsWallTime;
  // The thread has no JVM thread behind it, so its CPU clock reads 0. Wall time lets the start
  // time below decide what is charged.
  allMethodsWallTime = true;
  ThreadInfo* t = start();
  // A start 5 ms in the past gives the frames a known least time without any waiting.
  const i64 began = getTimeNsForTracing() - 5000000;
  i32 outerFrame = 0;
  i32 innerFrame = 0;
  {
    ScopedLock lock(&ourLock, "test");
    const i32 outer = getMethodId(ZString("app.Ended"), ZString("run"), ZString("()"), ZString("void"));
    const i32 inner = getMethodId(ZString("app.Ended"), ZString("fail"), ZString("()"), ZString("void"));
    ZNodeTree& tree = t->getCallTree();
    const i32 node = tree.childOf(tree.childOf(0, frameKey(tree, outer, 0)), frameKey(tree, inner, 0));
    setTracingStack(t, lock, node, began, 0, eventGeneration);
    innerFrame = t->tracingFrame;
    outerFrame = ourDb->frameTable->record(innerFrame, true)->parent;
  }
  const i32 threadIndex = t->threadIndex;
  end(t);
  // Restored after the end, which still has to charge the open frames by wall time. TearDown does
  // not cover this flag.
  allMethodsWallTime = savedWallTime;
  const auto timeOf = [&](i32 frame) {
    // Looks the entry up without creating it; a frame that was never charged gives -1 and fails
    // the checks.
    const i32 i = ourDb->tfi->getOrCreate(threadIndex, frame, false);
    return i < 0 ? -1 : ourDb->cpuProfilingTable->record(i, true)->timeNs;
  };
  EXPECT_GE(timeOf(innerFrame), 5000000);
  // The outer frame was open for as long as the inner one, so it cannot be charged less.
  EXPECT_GE(timeOf(outerFrame), timeOf(innerFrame));
}

}  // namespace
