// Index allocation, stamps, clearing and the telemetry ring of the tables.
#include "DbTestSupport.h"
#include "foundation/LogCapture.h"

namespace {

// Released indexes are used up like a stack before the counter moves on: with 1, 2 and 3 handed
// out and 2, then 1 released, the next ones are 1, 2 and then 4.
TEST(IdPool, HandsOutFromFirstAndReusesLastReleasedFirst) {
  IdPool pool(1);
  EXPECT_EQ(pool.allocate(), 1);
  EXPECT_EQ(pool.allocate(), 2);
  EXPECT_EQ(pool.allocate(), 3);
  pool.release(2);
  pool.release(1);
  EXPECT_EQ(pool.peek(), 1);
  EXPECT_EQ(pool.allocate(), 1);
  EXPECT_EQ(pool.allocate(), 2);
  EXPECT_EQ(pool.peek(), 4);
  EXPECT_EQ(pool.allocate(), 4);
  // The 3 waits in the released list here, so the 1 that follows shows that reset drops this list
  // and also takes the counter back.
  pool.release(3);
  pool.reset();
  EXPECT_EQ(pool.allocate(), 1);

  IdPool tele(0);
  EXPECT_EQ(tele.allocate(), 0);

  pool.released.size = -1;  // corrupt
  EXPECT_EQ(fatalLineOf([&] { pool.allocate(); }), "error at ZVector:5: op=zvector::pop -1 -1");
}

TEST(DBTable, StampsAccessorsAndClear) {
  ExceptionTable t("exception", 1, 1024);
  EXPECT_EQ(t.record(7, false), nullptr);
  ExceptionRecord* r = t.record(7, true);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(t.stampOf(7), 0);  // created but never stamped: still absent
  r->stamp = -3;
  EXPECT_EQ(t.stampOf(7), -3);
  EXPECT_EQ(t.record(7, false), r);
  EXPECT_EQ(t.stampOf(-1), 0);
  EXPECT_EQ(t.stampOf(1 << 20), 0);
  EXPECT_EQ(static_cast<ExceptionRecord*>(t.touch(9, 4))->stamp, 4);
  EXPECT_EQ(t.stampOf(9), 4);

  // Taking index 1 beforehand gives the check below its force: had clear left the ids alone, the
  // next allocation would be 2.
  t.ids.allocate();
  t.clear();
  EXPECT_EQ(t.stampOf(9), 0);
  EXPECT_EQ(t.ids.allocate(), 1);
  EXPECT_EQ(hexOf(streamOf(&t, 1)), "00000000");

  EXPECT_EQ(fatalLineOf([&] { t.record(-1, true); }), "error at DB:107: assertion failed");
  EXPECT_EQ(fatalLineOf([&] { t.touch(-1, 1); }), "error at DB:107: assertion failed");
}

TEST(DBTable, FrameRecordsStartWithoutLinks) {
  FrameTable t("frame", 1, 1024);
  FrameRecord* r = t.record(300, true);
  EXPECT_EQ(r->parent, -1);
  EXPECT_EQ(r->firstChild, -1);
  EXPECT_EQ(r->nextSibling, -1);
  EXPECT_EQ(r->key, 0u);
  EXPECT_EQ(t.stampOf(300), 0);
}

TEST(DBTable, TelemetryRingWindow) {
  TelemetryTable t("tele", 0, 3);
  for (i32 i = 0; i < 5; i++) {
    TelemetryRecord& r = t.records.append();
    r.values.size = 0;
    r.values.ensureIndex(11);
    r.stamp = 1;
  }
  // Five appends to three slots leave indexes 2 to 4 in the window. Index 1 has been overwritten,
  // and touch must not bring it back.
  EXPECT_EQ(t.stampOf(1), 0);
  EXPECT_EQ(t.stampOf(2), 1);
  EXPECT_EQ(t.stampOf(4), 1);
  EXPECT_EQ(t.stampOf(5), 0);
  EXPECT_EQ(t.touch(1, 9), nullptr);
  EXPECT_EQ(t.stampOf(1), 0);
  EXPECT_NE(t.touch(3, 9), nullptr);
  EXPECT_EQ(t.stampOf(3), 9);

  t.clear();
  for (i32 i = 0; i < 6; i++) EXPECT_EQ(t.stampOf(i), 0) << i;
  EXPECT_EQ(hexOf(streamOf(&t, 0)), "00000000");
  // Clearing empties the window but keeps the numbering: the next append is index 5, which lands
  // in slot 2 and not in slot 0.
  EXPECT_EQ(&t.records.append(), &t.records.slot(5 % 3));
}

}  // namespace
