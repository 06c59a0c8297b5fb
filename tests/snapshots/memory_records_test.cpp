// The pure parts of memory profiling: the enumerator's record store and the
// instance count's heap callback.
#include <gtest/gtest.h>

#include "foundation/LogCapture.h"
#include "snapshots/InstanceCounting.h"
#include "snapshots/ObjectEnumerator.h"
#include "snapshots/ZIntChunkMap3.h"

namespace {

// Checks, by direct calls, the store that keeps records in chunks, the split of a 64-bit tag into
// two halves, and the callback that adds up objects by class tag. The callback reaches its totals
// only through the state struct it is handed, so the test feeds it a made-up heap and then reads
// the array and the map behind that state.
TEST(ZIntChunkMap3, RecordsOnFirstTouchInChunksThatStay) {
  struct R {
    i64 a;
    i32 b;
  };
  ZIntChunkMap3<R> map(2, R{7, 8});
  EXPECT_EQ(map.capacity, 512);
  EXPECT_EQ(map.find(0), nullptr);
  // A chunk holds 256 records, so 300 falls into chunk 1 and only that chunk is made; 299 shares
  // it, while 0 belongs to chunk 0.
  R* first = map.get(300);
  EXPECT_EQ(first->a, 7) << "a new chunk holds the default record";
  first->a = 1;
  EXPECT_EQ(map.find(300), first);
  EXPECT_EQ(map.find(299)->b, 8);
  EXPECT_EQ(map.find(0), nullptr) << "no other chunk was made";
  map.get(5000)->a = 2;
  EXPECT_EQ(map.chunkCount, 5000 / 256 + 10);
  EXPECT_EQ(map.capacity, (5000 / 256 + 10) * 256);
  EXPECT_EQ(map.get(300), first) << "records never move";
  EXPECT_EQ(first->a, 1);
  i32 seen = 0;
  map.forEachInExistingChunks([&](i32, R&) { seen++; });
  // Chunks 1 and 19 exist by now, for 300 and 5000, hence 2 * 256 records.
  EXPECT_EQ(seen, 512);
  EXPECT_EQ(fatalLineOf([&] { map.get(-1); }), "error at ZIntChunkMap3.h:40: assertion failed");
  EXPECT_EQ(map.find(-1), nullptr);
}

TEST(ObjectTags, LowHalfIsThePureTagHighHalfTheGeneration) {
  EXPECT_EQ(pureTagOf((jlong{3} << 32) | 17), 17);
  EXPECT_EQ(generationOfTag((jlong{3} << 32) | 17), 3);
  EXPECT_EQ(pureTagOf((jlong{3} << 32) | 0xFFFFFFFFLL), -1) << "a snapshot index";
  EXPECT_EQ(generationOfTag(jlong{-1}), -1);
  EXPECT_EQ(pureTagOf(0), 0);
}

TEST(InstanceCounting, HeapCallbackTotals) {
  ZMap<int, InstanceCounting::Totals> counts(10);
  InstanceCounting::Totals byTag[8] = {};
  InstanceCountState state{&counts, byTag, 8, false};
  jlong tag = 0;
  struct Object {
    jlong classTag;
    jlong size;
  };
  // Class tag 0 is skipped; size 0 counts without adding to the size; tags
  // below 8 are counted by index, the others (tagged after the count
  // began) in the map, which grows past what it first holds.
  std::vector<Object> heap = {{0, 100}, {5, 16}, {5, 16}, {6, 0}, {5, 24}, {6, 40}, {0, 8}, {7, 0}};
  for (jlong c = 100; c < 140; c++) heap.push_back({c, c});
  heap.push_back({100, 0});
  for (const Object& o : heap) {
    EXPECT_EQ(countInstanceCallback(o.classTag, o.size, &tag, &state), JVMTI_ITERATION_CONTINUE);
  }
  EXPECT_FALSE(state.outOfMemory);
  EXPECT_EQ(tag, 0) << "tags are not touched";
  EXPECT_EQ(byTag[5].count, 3);
  EXPECT_EQ(byTag[5].totalSize, 56);
  EXPECT_EQ(byTag[6].count, 2);
  EXPECT_EQ(byTag[6].totalSize, 40);
  EXPECT_EQ(byTag[7].count, 1);
  EXPECT_EQ(byTag[7].totalSize, 0);
  EXPECT_EQ(byTag[0].count, 0);
  EXPECT_EQ(counts.size, 40);
  // A negative index means the key is absent: tag 5 went to the array alone.
  EXPECT_LT(counts.indexOf(5), 0);
  EXPECT_EQ(counts.values[counts.indexOf(100)].count, 2);
  EXPECT_EQ(counts.values[counts.indexOf(100)].totalSize, 100);
  EXPECT_EQ(counts.values[counts.indexOf(139)].totalSize, 139);
}

TEST(InstanceCounting, FlagsWithoutTheTableBitCountNothing) {
  // All bits but 0x40 are set. With no counts made, the flush must return without using its
  // database, which is null here.
  InstanceCounting none(nullptr, 0xFFFFFFBF);
  EXPECT_EQ(none.counts, nullptr);
  EXPECT_EQ(none.newNames, nullptr);
  none.flushToDB(nullptr);
}

}  // namespace
