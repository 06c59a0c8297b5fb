// The thread event buffer: append, replay once, the full buffer, node to
// frame mapping, and a replay racing with the owner's appends.
#include <atomic>
#include <thread>

#include "DbTestSupport.h"
#include "database/ThreadEventBuffer.h"
#include "database/ThreadInfo.h"
#include "database/ZFrameStorage.h"
#include "database/ZNodeTree.h"
#include "foundation/LogCapture.h"
#include "foundation/ScopedLock.h"

namespace {

// Drives one ThreadInfo per test through its event buffer. appendAllocation writes four-word
// records without taking a lock, replay applies them under ourLock, and allocationOf then reads
// the totals from the shared database. A record reaches the database only through a replay, either
// an explicit one or the one that a full buffer sets off.
ThreadInfo* newThread() {
  testDb();
  ScopedLock lock(&ourLock, "test");
  return new ThreadInfo(ZString("events"), ZString(), 0, 0, nullptr, false);
}

void deleteThread(ThreadInfo* t) {
  ScopedLock lock(&ourLock, "test");
  delete t;
}

// Word 0 is the kind, words 1 and 2 the 64-bit size, word 3 the node. A negative node names a
// global frame directly, so -7 is booked on frame 7; a positive one is a node of the thread's call
// tree and is mapped first.
void appendAllocation(ThreadInfo* t, i64 size, i32 node) {
  u32 w[4] = {EVENT_ALLOCATION, 0, 0, static_cast<u32>(node)};
  putEventLong(w + 1, size);
  appendEvent(t, w, 4, true);
}

// Null means that the thread and frame have no entry yet, which lets a test tell "not replayed"
// from a total of zero.
const AllocInfoRecord* allocationOf(ThreadInfo* t, i32 frame) {
  const i32 i = ourDb->tfi->getOrCreate(t->threadIndex, frame, false);
  return i < 0 ? nullptr : ourDb->allocInfoTable->record(i, false);
}

void replay(ThreadInfo* t) {
  ScopedLock lock(&ourLock, "test");
  processEvents(t, lock);
}

TEST(EventBuffer, ReplayAppliesEachRecordOnce) {
  ThreadInfo* t = newThread();
  appendAllocation(t, 100, -7);
  appendAllocation(t, 20, -7);
  EXPECT_EQ(t->eventCount.load(), 8);
  EXPECT_EQ(allocationOf(t, 7), nullptr);
  replay(t);
  // The cursor already stands at 8, the end of the records, so this adds nothing; a replay from
  // the start would give count 4 and size 240.
  replay(t);
  const AllocInfoRecord* r = allocationOf(t, 7);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->count, 2);
  EXPECT_EQ(r->size, 120);
  EXPECT_EQ(r->stamp, ourDb->generation);
  EXPECT_EQ(t->replayCursor.load(), 8);  // the records stay; only the cursor moved
  EXPECT_EQ(t->eventCount.load(), 8);
  deleteThread(t);
}

TEST(EventBuffer, FullBufferReplaysFirst) {
  ThreadInfo* t = newThread();
  for (i32 i = 0; i < kEventBufferWords / 4; i++) {
    appendAllocation(t, 1, -3);
  }
  EXPECT_EQ(t->eventCount.load(), kEventBufferWords);
  EXPECT_EQ(allocationOf(t, 3), nullptr);
  u32 w[6] = {EVENT_DELETE_ROW, 40, 1};
  // No explicit replay follows: the append itself must apply the old records and then restart the
  // buffer at word 0.
  appendEvent(t, w, 3, true);  // does not fit
  EXPECT_EQ(allocationOf(t, 3)->count, kEventBufferWords / 4);
  EXPECT_EQ(t->eventCount.load(), 3);
  EXPECT_EQ(t->replayCursor.load(), 0);
  EXPECT_EQ(t->eventBuffer[0], static_cast<u32>(EVENT_DELETE_ROW));
  deleteThread(t);
}

TEST(EventBuffer, NodesBecomeGlobalFrames) {
  ThreadInfo* t = newThread();
  ZNodeTree& tree = t->getCallTree();
  const i32 a = tree.childOf(0, 101);
  const i32 b = tree.childOf(a, 102);
  const i32 c = tree.childOf(a, 103);
  appendAllocation(t, 8, b);
  appendAllocation(t, 8, c);
  replay(t);
  ScopedLock lock(&ourLock, "test");
  const i32 fa = globalFrameOfNode(t, a);
  const i32 fb = globalFrameOfNode(t, b);
  EXPECT_EQ(fa, ZFrameStorage::childOf(0, 101));
  EXPECT_EQ(fb, ZFrameStorage::childOf(fa, 102));
  EXPECT_EQ(globalFrameOfNode(t, c), ZFrameStorage::childOf(fa, 103));
  EXPECT_EQ(globalFrameOfNode(t, 0), 0);
  EXPECT_EQ(allocationOf(t, fb)->size, 8);
  EXPECT_EQ(t->nodeToFrameMap().size, 3);
  // ourLock is already held here, so deleteThread, which takes it itself, is not used.
  delete t;
}

TEST(EventBuffer, UnknownKindIsFatal) {
  ThreadInfo* t = newThread();
  u32 w[1] = {14};
  appendEvent(t, w, 1, true);
  EXPECT_EQ(fatalLineOf([&] { replay(t); }), "error at ThreadInfo:1098: unexpected eventId: 14");
  // Count and cursor go back together, so the unknown record is no longer pending when the thread
  // is deleted.
  t->eventCount.store(0);
  t->replayCursor.store(0);
  deleteThread(t);
}

// The owner appends without a lock while another thread replays under
// ourLock, also through full buffers: nothing is lost or counted twice.
TEST(EventBuffer, ConcurrentReplayLosesAndDoublesNothing) {
  ThreadInfo* t = newThread();
  constexpr i32 kRecords = 200000;
  std::atomic<bool> done{false};
  std::thread replayer([&] {
    while (!done.load()) {
      replay(t);
    }
  });
  for (i32 i = 0; i < kRecords; i++) {
    appendAllocation(t, 3, -11);
  }
  done.store(true);
  replayer.join();
  // The replayer may stop before it has seen the last appends; this picks up what is left.
  replay(t);
  const AllocInfoRecord* r = allocationOf(t, 11);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->count, kRecords);
  EXPECT_EQ(r->size, 3LL * kRecords);
  deleteThread(t);
}

}  // namespace
