/*
 * Checks two stores that keep their records in chunks of 256: a map from integer keys, and a ring
 * that holds the newest records. The map tests go from table size through chunk creation to
 * lookup, clearing and iteration in key order. The ring tests follow an index that keeps counting
 * up, the window between start and end, and the slot each index lands in. Addresses are compared
 * as well as values, because a record has to stay where it is while its store grows.
 */
#include <gtest/gtest.h>

#include <vector>

#include "foundation/ZIntChunkMap.h"
#include "foundation/ZRollingArray.h"
#include "foundation/ZVector.h"
#include "foundation/LogCapture.h"

namespace {

// Shaped like a database record: a stamp first, then fields whose empty
// value is not zero, and a member that owns memory.
struct Node {
  i32 stamp = 0;
  i32 parent = 0;
  i32 firstChild = 0;
  ZVector<i32> values;
};

// Node's own defaults are zero, so the -1 in two fields shows that a new record is copied from the
// empty value: a default-built one would have parent 0.
Node emptyNode() {
  Node node;
  node.parent = -1;
  node.firstChild = -1;
  return node;
}

TEST(ZIntChunkMap, ChunkTableFromTheRequestedCapacity) {
  struct Case {
    i32 requested;
    i32 chunkCount;
    i32 capacity;
  };
  // The table gets requested / 256 + 1 chunk pointers, so an exact multiple has one to spare: 255
  // gives 1 chunk, 256 gives 2 and room for 512 keys.
  const Case cases[] = {{1, 1, 256}, {255, 1, 256}, {256, 2, 512}, {1024, 5, 1280},
                        {2000, 8, 2048}, {0xA00000, 40961, 40961 * 256}};
  for (const Case& c : cases) {
    ZIntChunkMap<i32> map(c.requested, -1);
    EXPECT_EQ(map.chunkCount, c.chunkCount) << c.requested;
    EXPECT_EQ(map.capacity, c.capacity) << c.requested;
    for (i32 i = 0; i < map.chunkCount; i++) {
      ASSERT_EQ(map.chunks[i], nullptr);
    }
  }
  EXPECT_EQ(fatalLineOf([] { ZIntChunkMap<i32> m(0, -1); }), "error at ZIntChunkMap:18: assertion failed");
  EXPECT_EQ(fatalLineOf([] { ZIntChunkMap<Node> m(-5, emptyNode()); }),
            "error at ZIntChunkMap:18: assertion failed");
}

TEST(ZIntChunkMap, GetCreatesChunksAndRecordsStayInPlace) {
  ZIntChunkMap<Node> store(1024, emptyNode());
  // 1279 is the last key that 5 chunks cover and 1280 the first beyond them. With false, neither
  // call makes a chunk or grows the table.
  EXPECT_EQ(store.get(1279, false), nullptr);
  EXPECT_EQ(store.get(1280, false), nullptr);
  EXPECT_EQ(store.chunkCount, 5);

  Node* created = store.get(1280, true);  // grows the table by exactly one entry
  ASSERT_NE(created, nullptr);
  EXPECT_EQ(store.chunkCount, 6);
  EXPECT_EQ(store.capacity, 1536);
  EXPECT_EQ(created->stamp, 0);
  EXPECT_EQ(created->parent, -1);
  EXPECT_EQ(created->firstChild, -1);
  EXPECT_EQ(store.get(1280, false), nullptr);  // exists only once stamped
  EXPECT_EQ(store.get(1281, false), nullptr);
  created->stamp = 7;
  created->values.add(42);
  EXPECT_EQ(store.get(1280, false), created);

  Node* far = store.get(20000, true);  // chunk 78
  far->stamp = -3;                     // deleted records still exist
  EXPECT_EQ(store.chunkCount, 79);
  EXPECT_EQ(store.get(1280, false), created);
  EXPECT_EQ(store.get(20000, false), far);
  // Key 0 lies inside the table, but its chunk was never made: growing to 79 entries leaves the
  // gaps null.
  EXPECT_EQ(store.get(0, false), nullptr);
  EXPECT_EQ(store.chunks[1], nullptr);

  // Clearing drops the chunks and keeps the table's size. Pointers taken before it, such as
  // created and far, must not be used afterwards. The record made next for 1280 starts from the
  // empty value, without the 42.
  store.clear();
  EXPECT_EQ(store.chunkCount, 79);
  EXPECT_EQ(store.capacity, 79 * 256);
  EXPECT_EQ(store.get(1280, false), nullptr);
  EXPECT_EQ(store.chunks[5], nullptr);
  EXPECT_EQ(store.get(1280, true)->values.size, 0);
}

TEST(ZIntChunkMap, IntegerMapPutLookupAndIteration) {
  ZIntChunkMap<i32> map(2000, -1);
  map.put(100000, -1);  // the empty value beyond the table changes nothing
  EXPECT_EQ(map.chunkCount, 8);
  // put grows with room to spare, where get stops at the chunk it needs: 5000 * 3 / 2 = 7500, 7500
  // / 256 = 29, plus 1 is 30 chunks.
  map.put(5000, 7);
  EXPECT_EQ(map.chunkCount, 30);
  EXPECT_EQ(map.capacity, 7680);
  for (i32 c = 0; c < map.chunkCount; c++) {
    EXPECT_EQ(map.chunks[c] != nullptr, c == 5000 / 256) << c;
  }
  // Put in out of order, with 255 and 256 on either side of a chunk border. Key 0 stores 0, which
  // still counts as present because the empty value is -1.
  const i32 keys[] = {700, 3, 256, 255, 0};
  for (i32 key : keys) {
    map.put(key, key * 2);
  }
  EXPECT_EQ(map.lookup(5000), 7);
  EXPECT_EQ(map.lookup(700), 1400);
  EXPECT_EQ(map.lookup(701), -1);
  // 7679 is the last key in the table, but its chunk is null; 100000 and -1 lie outside the table.
  // All three read as the empty value.
  EXPECT_EQ(map.lookup(7679), -1);
  EXPECT_EQ(map.lookup(100000), -1);
  EXPECT_EQ(map.lookup(-1), -1);

  ZIntChunkMap<i32> sparse(2000, -1);
  sparse.put(2048, 1);  // (2048 * 3 / 2 >> 8) + 1
  EXPECT_EQ(sparse.chunkCount, 13);

  std::vector<std::pair<i64, i32>> seen;
  ZIntChunkMap<i32>::Iterator it(map);
  while (it.next()) {
    seen.emplace_back(it.key, *it.value);
  }
  const std::vector<std::pair<i64, i32>> expected = {{0, 0},     {3, 6},     {255, 510},
                                                     {256, 512}, {700, 1400}, {5000, 7}};
  EXPECT_EQ(seen, expected);
  EXPECT_FALSE(it.next());
}

TEST(ZRollingArray, KeepsTheLastCapacityRecords) {
  ZRollingArray<Node> ring(3, emptyNode());
  EXPECT_EQ(ring.get(0), nullptr);
  for (i32 i = 0; i < 5; i++) {
    Node& record = ring.append();
    EXPECT_EQ(&record, &ring.slot(i % 3));
    record.stamp = i + 1;
  }
  // Index i lives in slot i % 3. After five appends the window is 2 to 4: indexes 3 and 4 took the
  // slots of 0 and 1, and 5 is not appended yet.
  EXPECT_EQ(ring.start, 2);
  EXPECT_EQ(ring.end, 5);
  EXPECT_EQ(ring.get(1), nullptr);
  EXPECT_EQ(ring.get(5), nullptr);
  EXPECT_EQ(ring.get(2)->stamp, 3);
  EXPECT_EQ(ring.get(3), &ring.slot(0));
  EXPECT_EQ(ring.get(4)->stamp, 5);

  ZRollingArray<i32> small(4, 0);
  for (i32 i = 0; i < 5; i++) {
    small.append() = i;
  }
  EXPECT_EQ(small.start, 1);
  EXPECT_EQ(small.end, 5);
  EXPECT_EQ(small.get(0), nullptr);
  EXPECT_EQ(small.get(4), &small.slot(0));
}

TEST(ZRollingArray, ClearEmptiesTheWindowAndKeepsCounting) {
  ZRollingArray<i32> ring(3, 0);
  for (i32 i = 0; i < 4; i++) {
    ring.append() = 10 + i;
  }
  ring.clear();
  for (i32 i = -1; i <= 5; i++) {
    EXPECT_EQ(ring.get(i), nullptr) << i;
  }
  // Clearing moved start up to end, so the next index is 4, not 0. Its slot, 4 % 3 = 1, was last
  // written by index 1, hence the 11.
  i32& next = ring.append();
  EXPECT_EQ(&next, &ring.slot(4 % 3));
  EXPECT_EQ(next, 11);  // the slot keeps what it held; the caller resets it
  EXPECT_EQ(ring.get(4), &next);
  EXPECT_EQ(ring.start, 4);
  EXPECT_EQ(ring.end, 5);
}

// Memory follows the records appended: a ring as large as the telemetry
// limit allows makes slots only as records arrive, and none moves.
TEST(ZRollingArray, MakesSlotsAsRecordsArriveAndNeverMovesThem) {
  ZRollingArray<i64> ring(INT32_MAX, 0);
  EXPECT_EQ(ring.madeRecords(), 0);
  EXPECT_EQ(ring.get(0), nullptr);
  std::vector<i64*> addresses;
  for (i32 i = 0; i < 3000; i++) {
    i64& record = ring.append();
    record = i;
    addresses.push_back(&record);
  }
  // 11 chunks would hold only 2816 records, so 3000 need 12.
  EXPECT_EQ(ring.madeRecords(), 12 * 256);
  EXPECT_LE(ring.chunkCount, 16);
  for (i32 i = 0; i < 3000; i++) {
    ASSERT_EQ(ring.get(i), addresses[static_cast<size_t>(i)]) << i;
    EXPECT_EQ(*ring.get(i), i);
  }

  // A capacity that is not a whole number of chunks: the last chunk is cut,
  // and the ring wraps into the slots it made first.
  ZRollingArray<i32> odd(300, 0);
  // 300 slots are one full chunk and 44 of a second. Index 300 wraps to slot 0 and pushes out
  // record 0, so start becomes 1.
  for (i32 i = 0; i < 301; i++) odd.append() = i;
  EXPECT_EQ(odd.madeRecords(), 300);
  EXPECT_EQ(odd.start, 1);
  EXPECT_EQ(odd.get(300), &odd.slot(0));
  EXPECT_EQ(*odd.get(300), 300);
  EXPECT_EQ(*odd.get(299), 299);
}

}  // namespace
