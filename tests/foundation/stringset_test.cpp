/*
 * Checks a set of texts built on a map from hash to bucket, in which texts with equal hashes share
 * one bucket. So count is the number of texts, while map.size is the number of different hashes.
 */
#include <gtest/gtest.h>

#include "foundation/StringSet.h"

namespace {

TEST(StringSet, AddsEachTextOnce) {
  StringSet set;
  EXPECT_EQ(set.map.capacity, 11);  // made for 10 texts
  EXPECT_TRUE(set.add(ZString("java/lang/String")));
  EXPECT_FALSE(set.add(ZString("java/lang/String")));
  EXPECT_TRUE(set.add(ZString("")));
  EXPECT_FALSE(set.add(ZString("")));
  EXPECT_EQ(set.count, 2);
  EXPECT_TRUE(set.contains(ZString("java/lang/String")));
  EXPECT_TRUE(set.contains(ZString("")));
  EXPECT_FALSE(set.contains(ZString("java/lang/Strin")));
}

TEST(StringSet, TextsWithTheSameHashShareABucket) {
  StringSet set;
  // "Aa" and "BB" both hash to 2112; "\xE9" is -23 as a signed byte.
  EXPECT_EQ(StringSet::hashOf(ZString("Aa")), 2112);
  // Each step is hash * 31 + byte: 65 * 31 + 97 and 66 * 31 + 66 are both 2112.
  EXPECT_EQ(StringSet::hashOf(ZString("BB")), 2112);
  // The sign bit is cleared at the end: -23 is 0xFFFFFFE9 and becomes 0x7FFFFFE9.
  EXPECT_EQ(StringSet::hashOf(ZString("\xE9")), 0x7FFFFFE9);
  EXPECT_EQ(StringSet::hashOf(ZString("a\xE9")), (97 * 31 - 23));
  EXPECT_TRUE(set.add(ZString("Aa")));
  EXPECT_TRUE(set.add(ZString("BB")));
  EXPECT_FALSE(set.add(ZString("BB")));
  EXPECT_EQ(set.count, 2);
  EXPECT_EQ(set.map.size, 1);
  const i32 slot = set.map.indexOf(2112);
  // -1 means the hash is not in the map, and must not be used to index values.
  ASSERT_NE(slot, -1);
  EXPECT_EQ(set.map.values[slot]->size, 2);
  EXPECT_TRUE(set.contains(ZString("Aa")));
  EXPECT_TRUE(set.contains(ZString("BB")));
  EXPECT_FALSE(set.contains(ZString("C#")));  // 2112 too, not in the bucket
}

TEST(StringSet, ManyTextsAndClearing) {
  StringSet set(3);
  for (i32 i = 0; i < 500; i++) {
    ZString text("com/acme/Class");
    text.append(static_cast<long long>(i));
    ASSERT_TRUE(set.add(text));
  }
  EXPECT_EQ(set.count, 500);
  EXPECT_TRUE(set.contains(ZString("com/acme/Class499")));
  // The set stays usable after this: a text it held before counts as new again.
  set.deleteValuesAndFree();
  EXPECT_EQ(set.count, 0);
  EXPECT_FALSE(set.contains(ZString("com/acme/Class499")));
  EXPECT_TRUE(set.add(ZString("com/acme/Class499")));
  EXPECT_EQ(set.count, 1);
}

}  // namespace
