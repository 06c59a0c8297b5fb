// The replay of monitor and exception events (kinds 10 to 12) into their
// records, the move of an ended thread's records to the oldest finished
// threads, and the clearing of both kinds of data.
#include <string>

#include "DbTestSupport.h"
#include "database/Exceptions.h"
#include "database/Monitors.h"
#include "database/StringPool.h"
#include "database/ThreadEventBuffer.h"
#include "database/ThreadInfo.h"
#include "database/ZNodeTree.h"
#include "foundation/LogCapture.h"
#include "foundation/ScopedLock.h"
#include "state/JavaGlobals.h"

namespace {

// Appends handmade monitor and exception events to the buffers of test threads and checks the
// records their replay leaves. The tests look at the tables after replay has run processEvents
// under ourLock; frameOf turns a thread's own node into the global frame that monitorOf and
// exceptionOf need for their keys. Status word, switches, indexes and tables are shared by the
// process, so SetUp puts them into a known state and TearDown restores the status word. Threads
// made by thread() belong to the fixture, which deletes them at the end.
class Replay : public ::testing::Test {
 protected:
  void SetUp() override {
    testDb();
    savedStatus = statusWord;
    // Bit 0x80 must be set for monitor events to leave records on replay;
    // EventsReplayedAfterTheStopChangeNothing clears it.
    statusWord = 0x10600 | 0x80;
    monitorSwitches = MonitorSwitches{};
    ScopedLock lock(&ourLock, "test");
    clearMonitors(lock);
    // The index maps keys to record ids of the table, so both are emptied together; an old index
    // would lead to records that are gone.
    delete exceptionIndex;
    exceptionIndex = new ZMap<ExceptionKey, int>(1024);
    ourDb->exceptionTable->clear();
  }
  void TearDown() override {
    for (ThreadInfo* t : threads) {
      ScopedLock lock(&ourLock, "test");
      delete t;
    }
    statusWord = savedStatus;
    monitorSwitches = MonitorSwitches{};
  }
  ThreadInfo* thread() {
    ScopedLock lock(&ourLock, "test");
    threads.push_back(new ThreadInfo(ZString("replay"), ZString(), 0, 0, nullptr, false));
    return threads.back();
  }
  // A node two levels down the thread's call tree.
  static i32 node(ThreadInfo* t, u32 outer, u32 inner) {
    ZNodeTree& tree = t->getCallTree();
    // childOf returns the existing child for a known key, so the same two keys give the same node
    // again, and in two threads they give the same global frame.
    return tree.childOf(tree.childOf(0, outer), inner);
  }
  static void monitorStart(ThreadInfo* t, i32 classId, i32 node, i64 timeNs, i32 owner) {
    u32 w[6] = {EVENT_MONITOR_START, static_cast<u32>(classId), static_cast<u32>(node), 0, 0, static_cast<u32>(owner)};
    putEventLong(w + 3, timeNs);
    appendEvent(t, w, 6, true);
  }
  static void monitorEnd(ThreadInfo* t, i32 classId, i32 node, i64 timeNs) {
    // The end event names no owner; the record gets it from the start event before it.
    u32 w[5] = {EVENT_MONITOR_END, static_cast<u32>(classId), static_cast<u32>(node), 0, 0};
    putEventLong(w + 3, timeNs);
    appendEvent(t, w, 5, true);
  }
  // A catch node of 0 means uncaught, a throw node of -1 an unknown throw site.
  static void exception(ThreadInfo* t, i32 throwNode, i32 catchNode, i32 classId, i32 objectId) {
    const u32 w[5] = {EVENT_EXCEPTION, static_cast<u32>(throwNode), static_cast<u32>(catchNode),
                      static_cast<u32>(classId), static_cast<u32>(objectId)};
    appendEvent(t, w, 5, true);
  }
  static void replay(ThreadInfo* t) {
    ScopedLock lock(&ourLock, "test");
    processEvents(t, lock);
  }
  static i32 frameOf(ThreadInfo* t, i32 n) {
    ScopedLock lock(&ourLock, "test");
    return globalFrameOfNode(t, n);
  }
  static const MonitorRecord* monitorOf(i32 serial, i32 owner, i32 classId, i32 frame) {
    const i32 slot = monitorIndex->indexOf(MonitorKey{serial, owner, classId, frame});
    return slot == -1 ? nullptr : ourDb->monitorTable->record(monitorIndex->values[slot], false);
  }
  static const ExceptionRecord* exceptionOf(i32 serial, i32 throwFrame, i32 catchFrame, i32 classId) {
    const i32 slot = exceptionIndex->indexOf(ExceptionKey{serial, throwFrame, catchFrame, classId});
    return slot == -1 ? nullptr : ourDb->exceptionTable->record(exceptionIndex->values[slot], false);
  }
  static i32 liveMonitorRecords() {
    i32 n = 0;
    // Emptied records stay in the table with a negative stamp, so only positive stamps count as
    // live.
    ourDb->monitorTable->forEachRecord([&](i32, MonitorRecord& r) { n += r.stamp > 0 ? 1 : 0; });
    return n;
  }

  std::vector<ThreadInfo*> threads;
  u64 savedStatus = 0;
};

TEST_F(Replay, MonitorPeriodsSumPerThreadOwnerClassAndFrame) {
  ThreadInfo* a = thread();
  ThreadInfo* b = thread();
  const i32 na = node(a, 501, 502);
  const i32 nb = node(b, 501, 502);
  for (int i = 0; i < 3; i++) {
    // Each period lasts 40 ns, so the three add up to 120.
    monitorStart(a, 77, na, 1000 + i * 100, 9);
    monitorEnd(a, 77, na, 1040 + i * 100);
  }
  monitorStart(b, 77, nb, 500, 9);
  monitorEnd(b, 77, nb, 400);  // a clock step back counts as 0
  monitorEnd(b, 77, nb, 900);  // an end without a begin
  replay(a);
  replay(b);
  ASSERT_EQ(frameOf(a, na), frameOf(b, nb));
  const MonitorRecord* ra = monitorOf(a->serial, 9, 77, frameOf(a, na));
  const MonitorRecord* rb = monitorOf(b->serial, 9, 77, frameOf(b, nb));
  ASSERT_NE(ra, nullptr);
  ASSERT_NE(rb, nullptr);
  EXPECT_EQ(ra->count, 3);
  EXPECT_EQ(ra->totalTimeNs, 120);
  EXPECT_EQ(ra->ownerThread, 9);
  EXPECT_EQ(ra->stamp, ourDb->generation);
  EXPECT_EQ(rb->count, 1);
  EXPECT_EQ(rb->totalTimeNs, 0);
  // Class, owner and frame are equal, so the two records differ only in the thread serial.
  EXPECT_EQ(liveMonitorRecords(), 2);
}

TEST_F(Replay, WithoutStacksEveryRecordUsesFrameOne) {
  monitorSwitches.noStack = true;
  ThreadInfo* a = thread();
  // The periods last 20 and 10 ns; their end nodes differ, yet both land in one record at frame 1
  // with 30 ns.
  monitorStart(a, 5, 1, 10, 2);
  monitorEnd(a, 5, node(a, 601, 602), 30);
  monitorStart(a, 5, 1, 50, 2);
  monitorEnd(a, 5, node(a, 603, 604), 60);
  replay(a);
  const MonitorRecord* r = monitorOf(a->serial, 2, 5, 1);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->count, 2);
  EXPECT_EQ(r->totalTimeNs, 30);
  EXPECT_EQ(liveMonitorRecords(), 1);
}

TEST_F(Replay, EventsReplayedAfterTheStopChangeNothing) {
  ThreadInfo* a = thread();
  const i32 n = node(a, 701, 702);
  monitorStart(a, 6, n, 10, 3);
  monitorEnd(a, 6, n, 20);
  // The period is already complete in the buffer; what counts is that the bit is off when it is
  // replayed.
  statusWord &= ~0x80ull;
  replay(a);
  EXPECT_EQ(liveMonitorRecords(), 0);
}

TEST_F(Replay, MergedThreadsMonitorsMoveToTheOldest) {
  ThreadInfo* a = thread();
  ThreadInfo* b = thread();
  const i32 frame = frameOf(a, node(a, 801, 802));
  ASSERT_EQ(frame, frameOf(b, node(b, 801, 802)));
  monitorStart(a, 8, node(a, 801, 802), 0 + 1, 4);
  monitorEnd(a, 8, node(a, 801, 802), 11);
  monitorStart(b, 8, node(b, 801, 802), 1, 4);
  monitorEnd(b, 8, node(b, 801, 802), 6);
  replay(a);
  replay(b);
  // Looked up before the merge, since afterwards the key is no longer in the index.
  const i32 oldIndex = monitorIndex->values[monitorIndex->indexOf(MonitorKey{a->serial, 4, 8, frame})];
  ZSet<int> merged(100);
  merged.add(a->serial);
  merged.add(b->serial);
  {
    ScopedLock lock(&ourLock, "test");
    flushMonitorEvents(lock, &merged);
  }
  EXPECT_EQ(monitorOf(a->serial, 4, 8, frame), nullptr);
  const MonitorRecord* sum = monitorOf(oldestFinishedThreads->serial, 4, 8, frame);
  ASSERT_NE(sum, nullptr);
  EXPECT_EQ(sum->count, 2);
  // 10 ns from a and 5 ns from b.
  EXPECT_EQ(sum->totalTimeNs, 15);
  EXPECT_EQ(sum->ownerThread, 4);
  const MonitorRecord* gone = ourDb->monitorTable->record(oldIndex, false);
  // The old record is emptied in place, not removed: its stamp is negated and its count is 0.
  EXPECT_EQ(gone->stamp, -ourDb->generation);
  EXPECT_EQ(gone->count, 0);
  EXPECT_EQ(liveMonitorRecords(), 1);
}

TEST_F(Replay, ThrowAndCatchGiveOneRecordWithBothFrames) {
  ThreadInfo* t = thread();
  const i32 thrown = node(t, 901, 902);
  const i32 caught = node(t, 901, 903);
  exception(t, thrown, caught, 40, 1);
  exception(t, thrown, 0, 40, 2);  // uncaught
  replay(t);
  const ExceptionRecord* r = exceptionOf(t->serial, frameOf(t, thrown), frameOf(t, caught), 40);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->count, 1);
  const ExceptionRecord* u = exceptionOf(t->serial, frameOf(t, thrown), 0, 40);
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(u->count, 1);
  EXPECT_EQ(t->lastExceptionObjectId, 2);
}

TEST_F(Replay, ARethrownExceptionKeepsItsFirstThrowSite) {
  ThreadInfo* t = thread();
  const i32 first = node(t, 911, 912);
  const i32 middle = node(t, 911, 913);
  const i32 last = node(t, 914, 915);
  exception(t, first, middle, 41, 7);
  // Object 7 was caught at middle and is thrown from there, so its count moves from (first,
  // middle) to (first, last). The intermediate record stays with count 0, and no record starts at
  // middle.
  exception(t, middle, last, 41, 7);  // the same object, thrown again
  replay(t);
  const ExceptionRecord* intermediate = exceptionOf(t->serial, frameOf(t, first), frameOf(t, middle), 41);
  ASSERT_NE(intermediate, nullptr);
  EXPECT_EQ(intermediate->count, 0);
  EXPECT_EQ(intermediate->stamp, ourDb->generation);
  const ExceptionRecord* final = exceptionOf(t->serial, frameOf(t, first), frameOf(t, last), 41);
  ASSERT_NE(final, nullptr);
  EXPECT_EQ(final->count, 1);
  EXPECT_EQ(exceptionOf(t->serial, frameOf(t, middle), frameOf(t, last), 41), nullptr);
}

TEST_F(Replay, UnnamedClassesAndUnknownThrowSites) {
  LogCapture log;
  ThreadInfo* t = thread();
  const i32 n = node(t, 921, 922);
  // Class id 0 is recorded under the id of the placeholder name interned below.
  exception(t, n, 0, 0, 3);
  exception(t, -1, 0, 42, 4);  // no tracing frame to stand for the throw site
  replay(t);
  i32 unknown;
  {
    ScopedLock lock(&ourLock, "test");
    unknown = intern("<unknown>", false);
  }
  ASSERT_NE(exceptionOf(t->serial, frameOf(t, n), 0, unknown), nullptr);
  EXPECT_NE(log.text().find("warning: p_e: 1: -1 0 42 4\n"), std::string::npos) << log.text();
  // With a tracing frame set, the same kind of event is recorded with that frame as its throw
  // site.
  t->tracingFrame = frameOf(t, n);
  exception(t, -1, 0, 42, 5);
  replay(t);
  EXPECT_EQ(exceptionOf(t->serial, frameOf(t, n), 0, 42)->count, 1);
}

TEST_F(Replay, MergedThreadsExceptionsMoveToTheOldest) {
  ThreadInfo* a = thread();
  ThreadInfo* b = thread();
  const i32 na = node(a, 931, 932);
  const i32 nb = node(b, 931, 932);
  // Different object ids keep the two throws from counting as one rethrown exception.
  exception(a, na, 0, 43, 11);
  exception(a, na, 0, 43, 12);
  exception(b, nb, 0, 43, 13);
  replay(a);
  replay(b);
  const i32 frame = frameOf(a, na);
  // Only a is in the set, so its count of 2 moves, and b's record at the same frame stays as it
  // was.
  ZSet<int> merged(100);
  merged.add(a->serial);
  {
    ScopedLock lock(&ourLock, "test");
    mergeFinishedThreadExceptions(lock, &merged);
  }
  EXPECT_EQ(exceptionOf(a->serial, frame, 0, 43), nullptr);
  EXPECT_EQ(exceptionOf(oldestFinishedThreads->serial, frame, 0, 43)->count, 2);
  EXPECT_EQ(exceptionOf(b->serial, frame, 0, 43)->count, 1);
}

TEST_F(Replay, ClearingStampsTheTableAndCountingRestarts) {
  ThreadInfo* t = thread();
  const i32 n = node(t, 941, 942);
  exception(t, n, 0, 44, 21);
  monitorStart(t, 9, n, 1, 5);
  monitorEnd(t, 9, n, 2);
  replay(t);
  exception(t, n, 0, 44, 22);  // still buffered when the clearing comes
  // A new generation lets the stamps set by the clearing be told from earlier ones.
  ourDb->generation += 1;
  const i32 generation = ourDb->generation;
  {
    ScopedLock lock(&ourLock, "test");
    // The thread is listed just for the time of the clearing, and taken out again because TearDown
    // deletes it.
    addToAllThreads(t, lock);
    clearExceptionTelemetry(lock);
    clearMonitors(lock);
    allThreads.remove(t);
  }
  EXPECT_FALSE(recordersMustLock.load());
  EXPECT_EQ(ourDb->tableGenerationTable->stampOf(TABLE_EXCEPTION), generation);
  EXPECT_EQ(ourDb->tableGenerationTable->stampOf(TABLE_MONITOR), generation);
  i32 records = 0;
  ourDb->exceptionTable->forEachRecord([&](i32, ExceptionRecord&) { records++; });
  EXPECT_EQ(records, 0);
  EXPECT_EQ(liveMonitorRecords(), 0);
  exception(t, n, 0, 44, 23);
  replay(t);
  // The count of 1 comes from object 23 alone: neither the earlier record nor the buffered object
  // 22 has survived the clearing.
  EXPECT_EQ(exceptionOf(t->serial, frameOf(t, n), 0, 44)->count, 1);
}

}  // namespace
