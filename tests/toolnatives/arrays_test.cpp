/*
 * Checks the integer arrays and the reference table by writing a few entries at chunk and range
 * borders and reading them back through the lookups and the cursor. Storage appears with the first
 * write, so several tests read before writing and expect zeros, the default value or an empty
 * pass. Failures surface as ZORRuntimeException, and some tests also compare the logged text,
 * including the source file and line number it quotes, so moving those checks in RefTable.cpp
 * means updating the strings here.
 */
#include <gtest/gtest.h>

#include "foundation/Fatal.h"
#include "toolnatives/BigIntArray.h"
#include "toolnatives/BigIntArray64.h"
#include "toolnatives/RefTable.h"
#include "toolnatives/ZAllocator.h"
#include "foundation/LogCapture.h"

TEST(BigIntArray, ZeroFilledAndLogsItsSize) {
  LogCapture log;
  {
    // The arrays live in an inner block, so they are destroyed before the log is read. The size in
    // megabytes is rounded down: 262144 entries of 4 bytes are exactly 1 MB, one entry fewer logs
    // 0.
    BigIntArray a(ZString("x"), 100);
    EXPECT_EQ(a.size, 100);
    for (int i = 0; i < 100; i++) EXPECT_EQ(a[i], 0u);
    BigIntArray b(ZString("y"), 262144);
    BigIntArray c(ZString("z"), 262143);
  }
  std::string text = log.text();
  EXPECT_NE(text.find("BIA_P=x size=100 (0 MB)"), std::string::npos) << text;
  EXPECT_NE(text.find("BIA_P=x done"), std::string::npos);
  EXPECT_NE(text.find("BIA_P=y size=262144 (1 MB)"), std::string::npos);
  EXPECT_NE(text.find("BIA_P=z size=262143 (0 MB)"), std::string::npos);
  EXPECT_NE(text.find("[m: "), std::string::npos);  // carries the memory figures
}

TEST(BigIntArray64, ChunksAppearOnlyWhereWritten) {
  BigIntArray64 a;
  EXPECT_EQ(a.get(0), 0u);
  EXPECT_EQ(a.get(0x7FFFFFFF), 0u);
  EXPECT_EQ(a.allocatedChunks(), 0);
  // Chunks hold 0x100000 entries, so this index is the first of the second chunk and 0x1FFFFF the
  // last. Chunk 0 stays absent.
  a.set(0x100000, 7);
  EXPECT_EQ(a.allocatedChunks(), 1);
  EXPECT_EQ(a.getChunk(0, false), nullptr);
  EXPECT_NE(a.getChunk(0x100000, false), nullptr);
  EXPECT_EQ(a.get(0), 0u);
  EXPECT_EQ(a.get(0x100000), 7u);
  EXPECT_EQ(a.get(0x1FFFFF), 0u);
  a.set(0x7FFFFFFF, 9);  // the last chunk of the index range
  EXPECT_EQ(a.get(0x7FFFFFFF), 9u);
  EXPECT_EQ(a.allocatedChunks(), 2);

  BigIntArray64 t;
  t.defaultValue = static_cast<u32>(-1);
  EXPECT_EQ(t.get(5), 0xFFFFFFFFu);
  t.set(3, 1);
  // Index 4 shares the chunk that the write to 3 created, so a new chunk must give the default and
  // not zero for its untouched entries.
  EXPECT_EQ(t.get(4), 0xFFFFFFFFu);
  EXPECT_EQ(t.get(0xFFFFF), 0xFFFFFFFFu);
  EXPECT_EQ(t.get(3), 1u);
  EXPECT_THROW(t.set(-1, 1), ZORRuntimeException);
}

TEST(RefTable, DeclaredListsReadBack) {
  RefTable t(ZString("t"), 10);
  EXPECT_EQ(t.getCount(4), 0);
  t.setCount(1, 3);
  t.setCount(2, 2);
  // The arguments are node, value, index: entry 0 of node 1 becomes 5.
  t.setRef(1, 5, 0);
  t.setRef(1, 6, 2);
  t.setRef(2, 9, 1);
  EXPECT_EQ(t.getCount(1), 3);
  EXPECT_EQ(t.getRef(1, 0), 5);
  EXPECT_EQ(t.getRef(1, 1), 0);  // declared, never set
  EXPECT_EQ(t.getRef(1, 2), 6);
  EXPECT_EQ(t.getRef(2, 0), 0);
  EXPECT_EQ(t.getRef(2, 1), 9);
  EXPECT_EQ(t.totalInline(), 5);

  std::vector<u32> seen;
  RefCursor c;
  u32 v;
  t.getRefs(1, c);
  while (c.next(v)) seen.push_back(v);
  EXPECT_EQ(seen, (std::vector<u32>{5, 0, 6}));
  t.getRefs(4, c);  // never declared: an empty pass
  EXPECT_FALSE(c.next(v));

  // A fresh list replaces the old one and reads zeros.
  t.setNewRefCount(1, 2);
  EXPECT_EQ(t.getCount(1), 2);
  EXPECT_EQ(t.getRef(1, 0), 0);
  t.getRefs(1, c);  // own list not allocated yet: empty pass
  EXPECT_FALSE(c.next(v));
  t.setRef(1, 8, 1);
  EXPECT_EQ(t.getRef(1, 1), 8);
  t.setNewRefCount(1, 5);
  EXPECT_EQ(t.getRef(1, 1), 0);
  t.setRef(1, 4, 4);
  seen.clear();
  t.getRefs(1, c);
  while (c.next(v)) seen.push_back(v);
  EXPECT_EQ(seen, (std::vector<u32>{0, 0, 0, 0, 4}));
  EXPECT_EQ(t.getRef(2, 1), 9);  // neighbours untouched
}

// An index outside the node's own list would read another node's entry.
TEST(RefTable, IndexesOutsideTheListAreRefused) {
  LogCapture log;
  RefTable t(ZString("t"), 6);
  t.setCount(1, 0);
  t.setCount(2, 2);
  t.setRef(2, 4, 0);
  t.setRef(2, 5, 1);
  t.setNewRefCount(3, 1);
  t.setRef(3, 7, 0);
  struct Case {
    i32 node, k;
  };
  // In order: a declared but empty list, one past the end, a negative index, one past the end of a
  // list of its own, and a node without a declaration.
  for (Case c : {Case{1, 0}, Case{2, 2}, Case{2, -1}, Case{3, 1}, Case{4, 0}}) {
    EXPECT_THROW(t.getRef(c.node, c.k), ZORRuntimeException) << c.node << " " << c.k;
  }
  EXPECT_NE(log.text().find("RefTable.cpp:36: RefTable::getRef: index 0 outside the 0 references of node 1"),
            std::string::npos)
      << log.text();
  EXPECT_EQ(t.getRef(2, 0), 4);
  EXPECT_EQ(t.getRef(2, 1), 5);
  EXPECT_EQ(t.getRef(3, 0), 7);
}

TEST(RefTable, CursorPassesOverUnwrittenChunks) {
  RefTable t(ZString("t"), 4);
  t.setCount(1, 3 * 0x100000);
  t.setRef(1, 3, 5);
  // Entry 5 falls in the first chunk and entry 0x200001 in the third, which leaves the second
  // without storage.
  t.setRef(1, 2, 2 * 0x100000 + 1);
  std::vector<u32> nonZero;
  i64 steps = 0;
  RefCursor c;
  u32 v;
  t.getRefs(1, c);
  while (c.next(v)) {
    steps++;
    if (v != 0) nonZero.push_back(v);
  }
  EXPECT_EQ(nonZero, (std::vector<u32>{3, 2}));
  EXPECT_EQ(steps, 2 * 0x100000);  // the middle chunk yields nothing
}

TEST(RefTable, ListsPastTheInlineLimitGetArraysOfTheirOwn) {
  LogCapture log;
  RefTable t(ZString("t"), 5);
  t.setCount(1, 0x7FFFFFFE);  // no entries are allocated by declaring
  t.setCount(2, 2);           // total would reach 2^31: its own array
  t.setCount(3, 1);
  t.setCount(4, 1);  // fits exactly: total becomes 2^31 - 1
  // The refused list of 2 adds nothing to the total, so one single entry still fits: 0x7FFFFFFE +
  // 1 = 0x7FFFFFFF.
  EXPECT_EQ(t.totalInline(), 0x7FFFFFFF);
  t.setRef(2, 7, 1);
  t.setRef(3, 8, 0);
  t.setRef(4, 9, 0);
  EXPECT_EQ(t.getRef(2, 0), 0);
  EXPECT_EQ(t.getRef(2, 1), 7);
  EXPECT_EQ(t.getRef(3, 0), 8);
  EXPECT_EQ(t.getRef(4, 0), 9);
  EXPECT_EQ(t.extras.size, 3);
  std::string text = log.text();
  size_t first = text.find("with extraRefs");
  EXPECT_NE(first, std::string::npos);
  EXPECT_EQ(text.find("with extraRefs", first + 1), std::string::npos);
}

TEST(RefTable, SizeLimitAndAllocatorChecks) {
  // The largest accepted size is 2^30 - 2.
  EXPECT_EQ(RefTable::checkSize(1073741822), 1073741822);
  LogCapture log;
  EXPECT_THROW(RefTable::checkSize(1073741823), ZORRuntimeException);
  EXPECT_NE(log.text().find("RefTable.cpp:10: RefTable is too large, size=1073741823"), std::string::npos)
      << log.text();
  ZAllocator allocator;
  EXPECT_THROW(allocator.allocate(0), ZORRuntimeException);
  u32* block = allocator.allocate(3);
  EXPECT_EQ(block[0] | block[1] | block[2], 0u);
  allocator.release(block);
  // An own list declared with no references cannot be allocated.
  RefTable t(ZString("t"), 3);
  t.setNewRefCount(1, 0);
  // Declaring zero references succeeds; the error comes with the first write, which has to
  // allocate the list.
  EXPECT_THROW(t.setRef(1, 2, 0), ZORRuntimeException);
}
