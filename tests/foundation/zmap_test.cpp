/*
 * An open-addressing hash map and set are driven with the same keys where possible, and their
 * public fields and slot arrays are read directly. Capacities come from a table of primes. A table
 * grows when size passes maxSize, about 60 percent of the capacity, or when the last free slot is
 * used up. Removal leaves a tombstone that still counts as used, so size and free change
 * independently. Many expected slots and capacities are worked out by hand and depend on the order
 * in which keys are inserted.
 */
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <vector>

#include "foundation/PrimeCapacities.h"
#include "foundation/ZMap.h"
#include "foundation/ZSet.h"
#include "foundation/LogCapture.h"

namespace {

TEST(PrimeCapacities, TableAndSearch) {
  EXPECT_EQ(primeCapacities[0], 3);
  EXPECT_EQ(primeCapacities[34], 1039);
  EXPECT_EQ(primeCapacities[primeCapacityCount - 1], 2147483647);
  for (i32 i = 1; i < primeCapacityCount; i++) {
    ASSERT_LT(primeCapacities[i - 1], primeCapacities[i]);
  }
  struct Case {
    i32 n;
    i32 index;
  };
  // A listed capacity gives its index, another number the complement of the index where it would
  // be inserted. 4 falls between entries 0 and 1 and gives ~1. The complement is negative even for
  // index 0, so the sign alone tells a hit from a miss.
  const Case cases[] = {{3, 0}, {2, ~0}, {-7, ~0}, {4, ~1}, {1039, 34}, {1040, ~35}, {2147483647, 244}};
  for (const Case& c : cases) {
    EXPECT_EQ(findCapacityIndex(c.n), c.index) << c.n;
  }
  // Twice 1039 is 2078, and the next listed prime is 2081. Twice 2004663929 does not fit in 32
  // bits, so the result stops at the largest entry.
  EXPECT_EQ(grownCapacity(1039), 2081);
  EXPECT_EQ(grownCapacity(2004663929), 2147483647);
}

TEST(ZMap, CapacityAndLimitsFromTheRequest) {
  struct Case {
    i32 requested;
    i32 capacity;
    i32 maxSize;
  };
  // maxSize is 60 percent of the capacity, rounded down: 137 gives 82.2 and so 82, 3 gives 1.8 and
  // so 1. The capacity is the first listed prime not below the request.
  const Case cases[] = {{-1, 3, 1}, {1, 3, 1},      {2, 3, 1},       {3, 3, 1},
                        {4, 5, 3},  {100, 137, 82}, {1000, 1039, 623}, {1024, 1039, 623}};
  for (const Case& c : cases) {
    ZMap<i32, i32> map(c.requested);
    EXPECT_EQ(map.capacity, c.capacity) << c.requested;
    EXPECT_EQ(map.maxSize, c.maxSize) << c.requested;
    EXPECT_EQ(map.free, c.capacity) << c.requested;
    EXPECT_EQ(map.size, 0);
    // The set refuses a capacity of 0 with a failed check, while the map accepts -1 and takes the
    // smallest prime, so requests below 1 are raised for the set.
    ZSet<i64> set(c.requested < 1 ? 1 : c.requested);
    EXPECT_EQ(set.capacity, c.capacity) << c.requested;
    EXPECT_EQ(set.maxSize, c.maxSize) << c.requested;
  }
}

// Capacity after each insertion at which it changes.
struct Growth {
  i32 insertions;
  i32 capacity;
  i32 maxSize;
};

// Inserts the keys 1, 2, 3 and so on, and demands that the capacity changes exactly at the listed
// insertions. The keys are distinct and none is removed, so size equals the number inserted and
// free is the rest of the capacity. The final lookups show that rehashing lost no key.
template <class Table, class Insert>
void expectGrowth(Table& table, Insert insert, const std::vector<Growth>& steps) {
  i32 inserted = 0;
  for (const Growth& step : steps) {
    while (inserted < step.insertions - 1) {
      insert(table, ++inserted);
    }
    // A table that grew too early fails as well, because before would then already hold the new
    // capacity.
    const i32 before = table.capacity;
    insert(table, ++inserted);
    EXPECT_NE(table.capacity, before) << "insertion " << inserted;
    EXPECT_EQ(table.capacity, step.capacity) << "insertion " << inserted;
    EXPECT_EQ(table.maxSize, step.maxSize) << "insertion " << inserted;
    EXPECT_EQ(table.size, inserted);
    EXPECT_EQ(table.free, table.capacity - inserted);
  }
  for (i32 key = 1; key <= inserted; key++) {
    ASSERT_NE(table.indexOf(key), -1) << key;
  }
}

TEST(ZMap, GrowsPastSixtyPercentToTheNextPrimeAtLeastTwiceAsLarge) {
  auto put = [](ZMap<i32, i32>& m, i32 k) { m.put(k, -k); };
  auto add = [](ZSet<i32>& s, i32 k) { s.add(k); };
  // Capacity 3 allows one key, so the second one asks for at least 6 and gets 7. Capacity 7 allows
  // four, so the fifth asks for at least 14 and gets 17.
  const std::vector<Growth> small = {{2, 7, 4}, {5, 17, 10}, {11, 37, 22}};
  const std::vector<Growth> large = {{624, 2081, 1248}, {1249, 4177, 2506}, {2507, 8363, 5017}};
  ZMap<i32, i32> map(1);
  expectGrowth(map, put, small);
  ZSet<i32> set(2);
  expectGrowth(set, add, small);
  ZMap<i32, i32> big(1000);
  expectGrowth(big, put, large);
  EXPECT_EQ(big.values[big.indexOf(2000)], -2000);
}

// Capacity 17: home slot h % 17, step h % 15 + 1, moving downwards.
TEST(ZMap, DoubleHashingProbeSequence) {
  ZMap<i32, i32> map(17);
  ZSet<i32> set(17);
  ASSERT_EQ(map.capacity, 17);
  struct Case {
    i32 key;
    i32 slot;
  };
  // 5: home 5. 14: home 14. 22: home 5 taken, 5 - 8 = 14 taken, 14 - 8 = 6.
  // 39: home 5, 5 - 10 + 17 = 12.
  const Case cases[] = {{5, 5}, {14, 14}, {22, 6}, {39, 12}};
  // The order matters: 22 reaches slot 6 only because 5 and 14 already occupy the two slots it
  // tries first.
  for (const Case& c : cases) {
    map.put(c.key, c.key * 10);
    set.add(c.key);
  }
  for (const Case& c : cases) {
    EXPECT_EQ(map.indexOf(c.key), c.slot) << c.key;
    EXPECT_EQ(map.values[c.slot], c.key * 10);
    EXPECT_EQ(set.indexOf(c.key), c.slot) << c.key;
    // For a stored key findSlot gives the complement of its slot, for an absent one the slot where
    // it would go.
    EXPECT_EQ(map.findSlot(c.key), ~c.slot);
  }
  EXPECT_EQ(map.indexOf(56), -1);
  EXPECT_EQ(map.findSlot(56), 10);  // home 5, 5 - 12 + 17 = 10
}

TEST(ZMap, PutOverwritesAndRemoveLeavesTombstones) {
  ZMap<i32, i32> map(17);
  map.put(5, 50);
  map.put(22, 220);  // slot 14
  ASSERT_EQ(map.indexOf(22), 14);
  map.put(22, 221);
  EXPECT_EQ(map.size, 2);
  EXPECT_EQ(map.free, 15);
  EXPECT_EQ(map.values[14], 221);

  EXPECT_EQ(map.remove(99), 0);
  EXPECT_EQ(map.size, 2);
  EXPECT_EQ(map.remove(22), 221);
  EXPECT_EQ(map.states[14], zslotRemoved);
  EXPECT_EQ(map.keys[14], 0);
  EXPECT_EQ(map.size, 1);
  // free counts slots that were never used, so a removal lowers size but leaves free at 15.
  EXPECT_EQ(map.free, 15);
  EXPECT_EQ(map.indexOf(22), -1);

  // A tombstone met after the home slot is reused; free stays.
  map.put(22, 222);
  EXPECT_EQ(map.indexOf(22), 14);
  EXPECT_EQ(map.free, 15);

  // A tombstone in the home slot is not: 5 moves on to 5 - 6 + 17 = 16.
  EXPECT_EQ(map.remove(5), 50);
  map.put(5, 51);
  EXPECT_EQ(map.indexOf(5), 16);
  EXPECT_EQ(map.states[5], zslotRemoved);
  EXPECT_EQ(map.free, 14);
  // Of the 17 slots, 14 are free and 2 are full, which leaves the one tombstone in slot 5.
  EXPECT_EQ(map.size, 2);
}

TEST(ZMap, GrowsWhenTheLastFreeSlotIsTaken) {
  ZMap<i32, i32> map(7);
  ZSet<i32> set(7);
  // Each key is removed right after its insertion, so size never comes near the limit of 4 and
  // only free can trigger growth. Keys 1 to 6 leave tombstones in slots 1 to 6, and key 7 takes
  // slot 0, the last free one. The new table has 16 free slots because tombstones are not carried
  // over.
  for (i32 key = 1; map.capacity == 7; key++) {
    ASSERT_LT(key, 100);
    const i32 freeBefore = map.free;
    map.put(key, key);
    set.add(key);
    if (map.capacity == 7) {
      map.remove(key);
      set.remove(key);
      EXPECT_GE(map.free, 1);
    } else {
      EXPECT_EQ(freeBefore, 1);
      EXPECT_EQ(map.size, 1);
      EXPECT_EQ(map.capacity, 17);
      EXPECT_EQ(map.free, 16);
      EXPECT_EQ(map.indexOf(key), set.indexOf(key));
    }
  }
  EXPECT_EQ(set.capacity, 17);
}

// A value whose construction fails on demand, standing in for the native
// heap running out while the table grows.
struct Fragile {
  // Works once: the constructor clears it before throwing, so the retry in the test succeeds.
  static inline bool failNext = false;
  i32 v = 0;
  Fragile() {
    if (failNext) {
      failNext = false;
      throw std::bad_alloc();
    }
  }
  // Does not look at failNext, so building the argument of put cannot use up the failure meant for
  // the table's own default-constructed values.
  Fragile(i32 value) : v(value) {}
};

TEST(ZMap, FailedGrowthLeavesTheTableAsItWas) {
  ZMap<i32, Fragile> map(3);
  map.put(1, Fragile(10));
  Fragile::failNext = true;
  // Capacity 3 allows one key, so this second put has to grow the table and runs into the failure.
  EXPECT_THROW(map.put(2, Fragile(20)), std::bad_alloc);
  EXPECT_EQ(map.capacity, 3);
  EXPECT_EQ(map.size, 1);
  EXPECT_EQ(map.free, 2);
  EXPECT_EQ(map.indexOf(2), -1);  // ends: a free slot is left
  EXPECT_EQ(map.values[map.indexOf(1)].v, 10);
  map.put(2, Fragile(20));
  EXPECT_EQ(map.capacity, 7);
  EXPECT_EQ(map.values[map.indexOf(2)].v, 20);
}

TEST(ZMap, KeyHashes) {
  EXPECT_EQ(ZKeyTraits<i32>::hash(-1), 0x7FFFFFFF);
  EXPECT_EQ(ZKeyTraits<i32>::hash(12345), 12345);
  EXPECT_EQ(ZKeyTraits<u32>::hash(0x80000005u), 5);
  // A 64-bit key is folded by xor of its halves and the sign bit is then cleared: 1 ^ 1 is 0, and
  // 0x23456789 ^ 1 is 0x23456788. The pointer below folds the same way, 0x10 ^ 7 giving 0x17.
  EXPECT_EQ(ZKeyTraits<i64>::hash((1LL << 32) + 1), 0);
  EXPECT_EQ(ZKeyTraits<i64>::hash(-1), 0);
  EXPECT_EQ(ZKeyTraits<i64>::hash(0x123456789LL), 0x23456788);
  EXPECT_EQ(ZKeyTraits<void*>::hash(reinterpret_cast<void*>(0x700000010ULL)), 0x17);
  EXPECT_EQ(ZKeyTraits<const char*>::hash(nullptr), 0);
  EXPECT_EQ(ZKeyTraits<const char*>::hash(""), 0);
  EXPECT_EQ(ZKeyTraits<const char*>::hash("ab"), 97 * 31 + 98);
  EXPECT_EQ(ZKeyTraits<const char*>::hash("\xE9"), 0x7FFFFFE9);  // -23 as a signed byte
}

TEST(ZMap, TextKeysCompareByContent) {
  ZMap<const char*, i32> map(10);
  // Two arrays with equal text have different addresses, so a lookup by address would miss. Since
  // the map stores the pointer, the text must outlive the entry.
  char first[] = "java/lang/String";
  char second[] = "java/lang/String";
  map.put(first, 7);
  const i32 slot = map.indexOf(second);
  ASSERT_NE(slot, -1);
  EXPECT_EQ(map.keys[slot], first);  // the pointer is stored, not a copy
  EXPECT_EQ(map.values[slot], 7);
  EXPECT_EQ(map.indexOf("java/lang/Object"), -1);
}

struct PairKey {
  i32 a;
  i32 b;
  i32 hashCode() const { return a * 29 + b; }
  bool operator==(const PairKey&) const = default;
};

TEST(ZMap, RecordKeysUseTheirOwnHash) {
  EXPECT_EQ(ZKeyTraits<PairKey>::hash({-1, 0}), 0x7FFFFFE3);  // -29 & 0x7FFFFFFF
  ZMap<PairKey, i32> map(1024);
  // The table passes through capacities 2081 and 4177 and ends at 8363, so the lookups also cover
  // record keys that were rehashed.
  for (i32 i = 0; i < 3000; i++) {
    map.put({i, -i}, i);
  }
  EXPECT_EQ(map.size, 3000);
  EXPECT_EQ(map.values[map.indexOf({1234, -1234})], 1234);
  EXPECT_EQ(map.indexOf({1234, 1234}), -1);
}

// The destructor writes its slot into a vector it does not own, which must therefore outlive the
// object.
struct Owned {
  virtual ~Owned() { deleted->push_back(slot); }
  std::vector<i32>* deleted;
  i32 slot;
  Owned(std::vector<i32>* d, i32 s) : deleted(d), slot(s) {}
};

TEST(ZMap, DeleteValuesAndFreeInSlotOrder) {
  std::vector<i32> deleted;
  ZMap<i32, Owned*> map(17);
  for (i32 key : {40, 3, 21, 9}) {
    map.put(key, nullptr);
    const i32 slot = map.indexOf(key);
    // The slot is known only after put, so the object is stored afterwards. Five keys stay below
    // the limit of 10, so no growth moves them. The objects sit in slots 6, 3, 4 and 9 and must be
    // deleted as 3, 4, 6, 9.
    map.values[slot] = new Owned(&deleted, slot);
  }
  map.put(11, nullptr);  // null values are skipped
  std::vector<i32> fullSlots;
  for (i32 s = 0; s < map.capacity; s++) {
    if (map.states[s] == zslotFull && map.values[s] != nullptr) {
      fullSlots.push_back(s);
    }
  }
  map.deleteValuesAndFree();
  EXPECT_EQ(deleted, fullSlots);
  EXPECT_EQ(map.size, 0);
  map.init();
  EXPECT_EQ(map.capacity, 17);
  EXPECT_EQ(map.indexOf(40), -1);
}

TEST(ZMap, InitClearsTheTable) {
  ZMap<i64, i64> map(3);
  for (i64 k = 1; k <= 20; k++) {
    // The low halves of these keys are all zero. Folding in the high half makes the hash equal to
    // k, so the keys still spread.
    map.put(k << 32, k);
  }
  EXPECT_EQ(map.capacity, 37);
  map.init();
  // init goes back to the capacity first asked for, not the grown one.
  EXPECT_EQ(map.capacity, 3);
  EXPECT_EQ(map.size, 0);
  EXPECT_EQ(map.free, 3);
  EXPECT_EQ(map.indexOf(5LL << 32), -1);
}

TEST(ZSet, AddContainsRemove) {
  ZSet<i64> set(4);
  set.add(0);  // only sets of 32-bit keys refuse 0
  set.add(1LL << 40);
  set.add(1LL << 40);
  EXPECT_EQ(set.size, 2);
  EXPECT_TRUE(set.contains(0));
  EXPECT_TRUE(set.contains(1LL << 40));
  EXPECT_FALSE(set.contains(1));
  EXPECT_TRUE(set.remove(1LL << 40));
  EXPECT_FALSE(set.remove(1LL << 40));
  EXPECT_FALSE(set.contains(1LL << 40));
  EXPECT_EQ(set.size, 1);
}

TEST(ZSet, FailedChecksReportTheirPlace) {
  ZSet<i32> set(10);
  ZMap<i32, i32> map(10);
  struct Case {
    std::function<void()> body;
    const char* line;
  };
  // The whole message is compared, number included, so a check that reports another place fails
  // its case.
  const Case cases[] = {
      {[] { ZSet<i32> s(0); }, "error at ZSet:174: assertion failed"},
      {[&] { set.indexOf(0); }, "error at ZSet:232: assertion failed"},
      {[&] { set.contains(0); }, "error at ZSet:232: assertion failed"},
      {[&] { set.computeLimits(0); }, "error at ZSet:313: assertion failed"},
      {[&] { map.computeLimits(0); }, "error at ZMap:334: assertion failed"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fatalLineOf(c.body), c.line);
  }
}

}  // namespace
