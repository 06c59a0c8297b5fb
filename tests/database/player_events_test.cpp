// The player side of event-table rows for threads without a record of their
// own: refused rows, unique ids, dropped commands, and the message channel.
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "EventTableTestSupport.h"
#include "database/PlayerEventAdding.h"
#include "database/StringPool.h"
#include "database/ThreadEventBuffer.h"
#include "database/ThreadInfo.h"

namespace {

struct PlayerEvents : EventRows {
  i32 pending() { return unknownThreadInfo->eventCount.load() - unknownThreadInfo->replayCursor.load(); }
  void replay() {
    ScopedLock lock(&ourLock, "test:replay");
    processEvents(unknownThreadInfo, lock);
  }
};

TEST_F(PlayerEvents, RefusedRowsAndDroppedCommands) {
  const i32 t = table("Played,4,uptime_ns,1,uptime_ns.end,1,n,0,s,2");
  replay();
  for (i32 bad : {31, 128, db->nextEventTableId, -1}) {
    EXPECT_EQ(appendCreateRow(nullptr, bad), 0) << bad;
  }
  appendSetInt32Column(nullptr, t, 0, 2, 1);
  appendSetLongColumn(nullptr, t, 0, 1, 1);
  appendSetStringColumn(nullptr, t, 0, 3, new ZString("freed at once"));
  appendCloseRow(nullptr, t, 0, false, new ZString("freed at once"));
  appendCloseRow(nullptr, 128, 5, false, new ZString("freed at once"));
  appendDeleteRow(nullptr, t, 0);
  appendDeleteRow(nullptr, 31, 5);
  EXPECT_EQ(pending(), 0) << "nothing appended";

  const i32 r = appendCreateRow(nullptr, t);
  ASSERT_GT(r, 0);
  appendSetInt32Column(nullptr, t, r, 2, 12);
  appendSetStringColumn(nullptr, t, r, 3, new ZString("played text"));
  appendCloseRow(nullptr, t, r, true, nullptr);
  EXPECT_EQ(pending(), 6 + 5 + 6 + 7);
  EXPECT_EQ(record(r), nullptr) << "the record exists once the commands are replayed";
  replay();
  ASSERT_NE(record(r), nullptr);
  EXPECT_GT(of(t)->getLongColumn(record(r), 0), 0);
  EXPECT_EQ(of(t)->getLongColumn(record(r), 1), 0) << "noTime";
  EXPECT_EQ(of(t)->getIntColumn(record(r), 2), 12);
  EXPECT_EQ(of(t)->getIntColumn(record(r), 3), intern("played text", false));
  appendDeleteRow(nullptr, t, r);
  replay();
  EXPECT_EQ(record(r), nullptr);

  ourOptions.probeTableLengthLimit = 1;
  const i32 first = appendCreateRow(nullptr, t);
  EXPECT_GT(first, 0) << "the limit counts replayed rows";
  replay();
  EXPECT_EQ(appendCreateRow(nullptr, t), 0);
}

TEST_F(PlayerEvents, ClearingTakesTheRowsStillInTheBuffers) {
  const i32 t = table("Cleared while pending,1,uptime_ns,1");
  replay();
  const i32 r = appendCreateRow(nullptr, t);
  ASSERT_GT(pending(), 0);
  ZVector<int> ids;
  ids.add(t);
  DB::clearEventTablesWithDescendants(ids);
  EXPECT_EQ(pending(), 0);
  replay();
  EXPECT_EQ(record(r), nullptr) << "a row written before the clearing does not come back after it";
  EXPECT_EQ(of(t)->liveRows(), 0);
}

TEST_F(PlayerEvents, RowIdsAreUniqueOverRacingThreads) {
  const i32 t = table("Raced,1,uptime_ns,1");
  std::vector<std::vector<i32>> ids(8);
  std::vector<std::thread> threads;
  for (i32 i = 0; i < 8; i++) {
    threads.emplace_back([&, i] {
      for (i32 n = 0; n < 2000; n++) ids[i].push_back(appendCreateRow(nullptr, t));
    });
  }
  for (std::thread& th : threads) th.join();
  std::set<i32> all;
  for (const auto& v : ids) all.insert(v.begin(), v.end());
  EXPECT_EQ(all.size(), 16000u);
  EXPECT_EQ(all.count(0), 0u);
  replay();
  EXPECT_EQ(of(t)->liveRows(), 16000);
}

TEST_F(PlayerEvents, NoMessageTableWithoutAFreeId) {
  const i32 savedTable = messageTableId.load();
  const i32 savedNext = db->nextEventTableId;
  messageTableId = -2;
  db->nextEventTableId = 128;
  replay();
  appendMessage(nullptr, ZString("Profiler"), ZString("first"), ZString());
  EXPECT_EQ(messageTableId.load(), -1);
  db->nextEventTableId = savedNext;
  appendMessage(nullptr, ZString("Profiler"), ZString("second"), ZString());
  EXPECT_EQ(messageTableId.load(), -1) << "no further creation";
  EXPECT_EQ(db->nextEventTableId, savedNext);
  EXPECT_EQ(pending(), 0) << "no rows";
  messageTableId = savedTable;
}

}  // namespace
