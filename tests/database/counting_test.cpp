// Call and object counting: counter chunks and their stripes, the fold into
// the count records, the rebase of a clearing, and allocation points.
#include "DbTestSupport.h"
#include "database/CountingSupport.h"
#include "foundation/ScopedLock.h"

namespace {

// Follows counts from raw counter memory into count records. counterAddress gives the slot of an
// id and creates its chunk when needed, the fold functions sum the stripes of a slot into the
// record with the same id, and rebaseCounterRecords makes the present total the new zero. The
// fixture supplies its own counter vector and tables and holds ourLock for the whole test, as the
// folds take the lock as an argument. A test calls remember() after counterAddress so that
// TearDown can free the chunks.
class Counting : public ::testing::Test {
 protected:
  void SetUp() override {
    testDb();
    savedUnsafe = unsafeCreated;
    // foldAllocObjectCounters does nothing while this is false, so it is raised for the tests and
    // restored afterwards.
    unsafeCreated = true;
  }
  void TearDown() override {
    unsafeCreated = savedUnsafe;
    for (long long* chunk : owned) delete[] chunk;
  }
  // A counter vector and count tables of its own (the process's ones serve
  // the agent and keep what earlier tests folded into them).
  ZVector<long long*> counters;
  CallCountTable callCounts{"call_count", 1, 1024};
  AllocObjectCountTable objectCounts{"alloc_object_count", 1, 1024};
  std::vector<long long*> owned;
  bool savedUnsafe = false;
  ScopedLock lock{&ourLock, "test"};

  void remember() {
    for (i32 i = 0; i < counters.size; i++) {
      // Each chunk is noted once, however often remember() runs, because TearDown calls delete[]
      // for each entry of owned.
      if (counters[i] != nullptr && std::find(owned.begin(), owned.end(), counters[i]) == owned.end()) {
        owned.push_back(counters[i]);
      }
    }
  }
};

TEST_F(Counting, ChunksOf4096IdsWithTheirStripes) {
  // 4095 is the last id of chunk 0, 4096 the first of chunk 1.
  long long* a = counterAddress(4095, counters);
  long long* b = counterAddress(4096, counters);
  long long* c = counterAddress(4097, counters);
  remember();
  EXPECT_EQ(counters.size, 2);
  EXPECT_EQ(a, counters[0] + 4095);
  EXPECT_EQ(b, counters[1]);
  EXPECT_EQ(reinterpret_cast<char*>(c) - reinterpret_cast<char*>(b), 8);
  EXPECT_EQ(counterAddress(4096, counters), b);  // never moves
  // Every stripe of a slot is summed; stripes lie 32768 bytes apart.
  const i32 stripes = counterStripeCount();
  // Stripe s gets s + 1, so a skipped or doubled stripe changes the sum: four stripes give 1 + 2 +
  // 3 + 4 = 10, which is 4 * 5 / 2. The step of 32768 bytes is 4096 slots of 8 bytes.
  for (i32 s = 0; s < stripes; s++) {
    *reinterpret_cast<long long*>(reinterpret_cast<char*>(b) + s * 32768) += s + 1;
  }
  foldCallCounters(lock, &callCounts, counters);
  EXPECT_EQ(callCounts.record(4096, false)->total, stripes * (stripes + 1) / 2);
  // Counters that stayed 0 make no record.
  EXPECT_EQ(callCounts.records.get(4097, false), nullptr);
  EXPECT_EQ(callCounts.records.get(4095, false), nullptr);
}

TEST_F(Counting, FoldStampsOnlyChangesAndRebaseRestartsTheCounts) {
  DB* db = ourDb;
  const i32 id = 3 * 4096 + 17;
  long long* counter = counterAddress(id, counters);
  remember();
  *counter = 10;
  foldCallCounters(lock, &callCounts, counters);
  CallCountRecord* r = callCounts.record(id, false);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->total, 10);
  const i32 stamp = r->stamp;
  // The generation moves on so that a needless new stamp would differ from the old one.
  db->generation += 1;
  foldCallCounters(lock, &callCounts, counters);
  EXPECT_EQ(r->stamp, stamp) << "an unchanged sum keeps its stamp";
  rebaseCounterRecords(lock, &callCounts);
  EXPECT_EQ(r->total - r->base, 0);
  EXPECT_EQ(r->stamp, db->generation);
  *counter += 3;
  foldCallCounters(lock, &callCounts, counters);
  // The 10 calls from before the rebase are in base, so only the 3 later ones count, not 13.
  EXPECT_EQ(r->total - r->base, 3);
}

TEST_F(Counting, NothingIsFoldedBeforeTheRuntimeCanCount) {
  const i32 id = 5 * 4096 + 1;
  *counterAddress(id, counters) = 7;
  remember();
  unsafeCreated = false;
  foldAllocObjectCounters(lock, &objectCounts, counters);
  EXPECT_EQ(objectCounts.records.get(id, false), nullptr);
  unsafeCreated = true;
  // The skipped fold left the counter alone, so its 7 is still there to be picked up.
  foldAllocObjectCounters(lock, &objectCounts, counters);
  EXPECT_EQ(objectCounts.record(id, false)->total, 7);
}

TEST_F(Counting, AllocationPointsArePairsOfSiteAndClass) {
  DB* db = ourDb;
  const i32 a = allocPointIndex(0x80000123, 44);
  const i32 b = allocPointIndex(0x80000123, 44);
  const i32 c = allocPointIndex(0x80000123, 45);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  EXPECT_GE(a, 1);
  const AllocPointRecord* r = db->allocPointTable->record(a, false);
  ASSERT_NE(r, nullptr);
  // The site has its top bit set, so it is compared as unsigned.
  EXPECT_EQ(static_cast<u32>(r->siteId), 0x80000123u);
  EXPECT_EQ(r->classNameId, 44);
}

}  // namespace
