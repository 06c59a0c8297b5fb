// The replay side of event-table rows: a thread's buffer full of rows (create
// with a node 20 frames deep, two string columns, close) applied to the
// database, as the owner does when its buffer fills and the table writer
// does for every thread. Reported as rows per second; the appending is not
// timed (the Java benchmark, bench/event_rows.sh, times the whole path).

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "database/DB.h"
#include "database/EventTable.h"
#include "database/EventTableOperations.h"
#include "database/ThreadEventBuffer.h"
#include "database/ThreadInfo.h"
#include "database/ZMethod.h"
#include "database/ZNodeTree.h"
#include "foundation/ScopedLock.h"
#include "foundation/UptimeClock.h"
#include "state/JavaGlobals.h"
#include "state/Options.h"

namespace {

// Sets up one database, table, thread and call path once, then in each iteration, with the clock
// stopped, empties the thread's buffer and refills it with whole rows, and times one processEvents
// over them. appendRow writes each row as four events, and the terms of kRowWords are their sizes
// in words. The terms must match the counts passed to appendEvent, since the rows per refill are
// derived from them.
constexpr i32 kRowWords = 6 + 6 + 6 + 7;
constexpr i32 kRowsPerBuffer = kEventBufferWords / kRowWords;

struct Setup {
  i32 table = 0;
  ThreadInfo* thread = nullptr;
  i32 node = 0;
  std::vector<std::string> paths;
};

// Built on the first call and shared by later ones, so the repeated calls that Google Benchmark
// makes to reach MinTime find the same table and thread.
Setup& setup() {
  static Setup s = [] {
    Setup out;
    createDatabase(1000);
    ourOptions.probeTableLengthLimit = 1 << 30;
    ScopedLock lock(&ourLock, "bench:setup");
    out.table = ourDb->createEventTable(
        ZString("Bench rows\n5\nuptime_ns\n1\npath\n2\nop\n2\nuptime_ns.end\n1\nframe\n0\n"));
    out.thread = new ThreadInfo(ZString("bench"), ZString("main"), 0, 1, nullptr, false);
    addToAllThreads(out.thread, lock);
    ZNodeTree& tree = out.thread->getCallTree();
    for (i32 depth = 0; depth < 20; depth++) {
      const i32 m = getMethodId(ZString("com.example.Deep"), ZString(("level" + std::to_string(depth)).c_str()),
                                ZString("(int)"), ZString("long"), ZString("Deep.java"), false);
      // Each frame becomes a child of the node before it, so out.node ends at level19, the deepest
      // of the 20.
      out.node = tree.childOf(out.node, frameKey(tree, m, depth + 10));
    }
    for (i32 i = 0; i < 1000; i++) out.paths.push_back("/data/bench/file-" + std::to_string(i) + ".bin");
    return out;
  }();
  return s;
}

// The row id ties the four events together. Paths and operations cycle with i: i = 1007 gives
// file-7 and "open" (1007 % 5 = 2).
void appendRow(Setup& s, i32 i) {
  const i32 row = nextEventRowId();
  u32 w[7] = {EVENT_CREATE_ROW, static_cast<u32>(s.table), static_cast<u32>(row)};
  putEventLong(w + 3, agentUptimeClock.elapsedNs());
  w[5] = static_cast<u32>(s.node);
  appendEvent(s.thread, w, 6, true);
  static const char* const ops[] = {"read", "write", "open", "close", "stat"};
  const char* texts[2] = {s.paths[static_cast<size_t>(i) % s.paths.size()].c_str(), ops[i % 5]};
  for (i32 c = 0; c < 2; c++) {
    u32 t[6] = {EVENT_STRING_COLUMN, static_cast<u32>(s.table), static_cast<u32>(row), static_cast<u32>(c + 1)};
    // The text takes words 4 and 5. The ZString is not deleted here.
    putEventText(t + 4, new ZString(texts[c]));
    appendEvent(s.thread, t, 6, true);
  }
  u32 close[7] = {EVENT_CLOSE_ROW, static_cast<u32>(s.table), static_cast<u32>(row)};
  putEventLong(close + 3, agentUptimeClock.elapsedNs());
  putEventText(close + 5, nullptr);
  appendEvent(s.thread, close, 7, true);
}

void BM_ReplayRows(benchmark::State& state) {
  Setup& s = setup();
  i64 rows = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (rows % 400000 == 0) {
      ZVector<int> ids;
      ids.add(s.table);
      DB::clearEventTablesWithDescendants(ids);  // keep the store at a realistic size
    }
    {
      ScopedLock lock(&ourLock, "bench:reset");
      // Replay what is left before the counters go back to zero, or those events would be lost.
      processEvents(s.thread, lock);
      s.thread->replayCursor.store(0);
      s.thread->eventCount.store(0);
    }
    for (i32 i = 0; i < kRowsPerBuffer; i++) appendRow(s, i);
    state.ResumeTiming();
    ScopedLock lock(&ourLock, "bench:replay");
    processEvents(s.thread, lock);
    rows += kRowsPerBuffer;
  }
  state.SetItemsProcessed(rows);
  // An inverted rate is seconds per row: a million rows in 0.5 s give 5e-7, displayed as 500n.
  state.counters["ns_per_row"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate |
                                                                                   benchmark::Counter::kInvert);
}
BENCHMARK(BM_ReplayRows)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
