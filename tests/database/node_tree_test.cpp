// A thread's call tree without a JVM: slot assignment, line children, growth
// and the pseudo nodes.
#include "DbTestSupport.h"
#include "database/CodePointStorage.h"
#include "database/ZMethod.h"
#include "database/ZNodeTree.h"
#include "foundation/ScopedLock.h"

namespace {

TEST(NodeTree, SiblingSlots) {
  testDb();
  ZNodeTree tree;
  EXPECT_EQ(tree.capacity, ZNodeTree::kFirstCapacity);
  EXPECT_EQ(tree.childOf(0, 11), 1);
  EXPECT_EQ(tree.childOf(0, 12), 3);  // the last free slot of 2 and 3
  EXPECT_EQ(tree.childOf(0, 13), 4);  // the fresh region
  EXPECT_EQ(tree.childOf(0, 12), 3);
  EXPECT_EQ(tree.childOf(1, 21), 7);
  EXPECT_EQ(tree.nodes[0].firstChild, 1);
  EXPECT_EQ(tree.nodes[1].nextSibling, 3);
  EXPECT_EQ(tree.nodes[3].nextSibling, 4);
  EXPECT_EQ(tree.nodes[7].parent, 1);
  EXPECT_EQ(tree.nodes[2].key, 0u);  // handed out only by the scan phase
}

TEST(NodeTree, ScanPhaseAndGrowth) {
  testDb();
  ZNodeTree tree;
  // Chains use one slot out of three: the fresh region ends after 5461 nodes.
  i32 node = 0;
  i32 made = 0;
  while (tree.freshCursor < tree.capacity) {
    node = tree.childOf(node, static_cast<u32>(100 + made++));
  }
  const i32 scanned = tree.childOf(node, 99999);
  EXPECT_EQ(scanned, 2);  // the first free slot the scan finds
  while (tree.capacity == ZNodeTree::kFirstCapacity) {
    node = tree.childOf(node, static_cast<u32>(100 + made++));
  }
  EXPECT_EQ(tree.capacity, ZNodeTree::kFirstCapacity + ZNodeTree::kGrowth);
  EXPECT_EQ(node, ZNodeTree::kFirstCapacity);  // the fresh region goes on where it stopped
  EXPECT_EQ(tree.nodes[scanned].key, 99999u);
}

TEST(NodeTree, LinesAndFrameKeys) {
  testDb();
  ZNodeTree tree;
  const i32 n = tree.childOf(0, 5);
  EXPECT_EQ(tree.withLine(n, 0), n);
  EXPECT_EQ(tree.withLine(0, 5), 0);
  const i32 line = tree.withLine(n, 42);
  EXPECT_EQ(tree.nodes[line].parent, n);
  EXPECT_EQ(tree.nodes[line].key, 0xC0000000u | (42u << 19) | static_cast<u32>(lineMethodId));
  EXPECT_EQ(frameKey(tree, 5, 0), 5u);
  EXPECT_EQ(frameKey(tree, 5, 10), 0xC0500005u);
  u32 far;
  {
    ScopedLock lock(&ourLock, "test");
    far = codePointOf(5, 5000);
  }
  EXPECT_EQ(frameKey(tree, 5, 5000), far);
  EXPECT_EQ(tree.frameKeys.size, 1);
  EXPECT_EQ(frameKey(tree, 5, 5000), far);
}

TEST(NodeTree, PseudoNodesOnce) {
  DB* db = testDb();
  ZNodeTree tree;
  const i32 before = methodRegistry.size;
  const i32 a = tree.jvmStartupNode();
  EXPECT_EQ(tree.jvmStartupNode(), a);
  const i32 b = tree.noStackTraceNode();
  EXPECT_EQ(tree.noStackTraceNode(), b);
  EXPECT_NE(a, b);
  EXPECT_EQ(tree.nodes[a].parent, 0);
  const i32 id = static_cast<i32>(tree.nodes[a].key);
  EXPECT_STREQ(db->stringTable->record(db->methodTable->record(id, false)->nameId, false)->text,
               "<Objects allocated during JVM startup>");
  ZNodeTree other;
  other.jvmStartupNode();
  other.noStackTraceNode();
  EXPECT_LE(methodRegistry.size, before + 2);
}

}  // namespace
