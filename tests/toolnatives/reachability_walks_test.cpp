#include <gtest/gtest.h>

#include <vector>

#include "foundation/Fatal.h"
#include "foundation/LogCapture.h"
#include "toolnatives/ObjectStorage.h"
#include "toolnatives/ReachabilityWalks.h"

namespace {

// Declares and sets the references of one object.
void refsOf(ObjectStorage& s, i32 object, std::vector<i32> targets) {
  s.refs.setCount(object, static_cast<i32>(targets.size()));
  for (size_t k = 0; k < targets.size(); k++) s.refs.setRef(object, targets[k], static_cast<i32>(k));
}

std::vector<i32> members(const std::vector<u32>& bits, i32 n) {
  std::vector<i32> out;
  for (i32 i = 0; i < n; i++) {
    if (bitIsSet(bits.data(), i)) out.push_back(i);
  }
  return out;
}

}  // namespace

TEST(ReachabilityWalks, MarkReachableFollowsEveryReferenceAndStopsAtMarkedObjects) {
  ObjectStorage s(8);
  refsOf(s, 1, {2, 0, 3});
  refsOf(s, 2, {1, 4});  // a cycle back to 1
  refsOf(s, 3, {3});     // a self reference
  refsOf(s, 5, {6});
  refsOf(s, 6, {7});
  std::vector<u32> bits(1, 0);
  markReachable(s, 1, bits.data());
  EXPECT_EQ(members(bits, 9), (std::vector<i32>{1, 2, 3, 4}));

  // Marked objects count as visited: the walk from 5 does not pass 6.
  std::vector<u32> fenced(1, 0);
  setBit(fenced.data(), 6);
  markReachable(s, 5, fenced.data());
  EXPECT_EQ(members(fenced, 9), (std::vector<i32>{5, 6}));

  EXPECT_THROW(markReachable(s, 0, bits.data()), ZORRuntimeException);
}

TEST(ReachabilityWalks, StrongWalkCountsReferenceSlotsAcrossUnwrittenChunks) {
  // Object 1 has a list whose first chunk is never written: its reference 0
  // (the class) reads 0, and the cursor passes over those slots. The slot
  // numbers k must still count them.
  ObjectStorage s(4);
  const i32 far = BigIntArray64::kChunkSize + 1;
  s.refs.setCount(1, far + 2);
  s.refs.setRef(1, 2, far);
  s.refs.setRef(1, 3, far + 1);
  refsOf(s, 2, {4});
  struct Case {
    std::vector<i32> pairs;
    i32 excludedObject;
    i32 excludedRefIndex;
    std::vector<i32> expected;
  };
  const Case cases[] = {
      {{}, 0, 0, {1, 2, 3, 4}},
      {{0, far}, 0, 0, {1, 3}},              // weak slot of the class 0
      {{0, far - 1}, 0, 0, {1, 2, 3, 4}},    // a neighbouring slot is not
      {{7, far}, 0, 0, {1, 2, 3, 4}},        // another class
      {{}, 1, far + 1, {1, 2, 4}},           // the one excluded reference
      {{}, 2, far + 1, {1, 2, 3, 4}},        // of another object
      {{0, far, 0, far + 1}, 0, 0, {1}},
  };
  for (const Case& c : cases) {
    std::vector<u32> bits(1, 0);
    markStronglyReachable(s, 1, bits.data(), c.pairs.data(), static_cast<i32>(c.pairs.size()), c.excludedObject,
                          c.excludedRefIndex);
    EXPECT_EQ(members(bits, 5), c.expected) << "pairs " << c.pairs.size() << " excluded " << c.excludedObject;
  }
  std::vector<u32> bits(1, 0);
  const i32 odd[] = {1, 2, 3};
  EXPECT_THROW(markStronglyReachable(s, 1, bits.data(), odd, 3, 0, 0), ZORRuntimeException);
}

TEST(ReachabilityWalks, DepthsAreBreadthFirstWithOverflowAboveOneByte) {
  const i32 n = 400;
  ObjectStorage s(n);
  for (i32 o = 1; o < n; o++) refsOf(s, o, {o + 1});
  refsOf(s, 100, {101, 1});  // back to the root: the root keeps depth 0
  LogCapture log;
  ZVector<int> roots;
  roots.add(1);
  calculateDepthToGcRoots(s, roots);
  auto depthOf = [&](i32 o) {
    u8 b = s.depth.values[o];
    if (b < 255) return static_cast<i32>(b) - 1;
    return s.depth.overflow.values[s.depth.overflow.indexOf(o)];
  };
  EXPECT_EQ(depthOf(1), 0);
  EXPECT_EQ(s.depth.values[254], 254);  // depth 253 in the byte
  EXPECT_EQ(s.depth.values[255], 255);  // depth 254 overflows
  EXPECT_EQ(depthOf(255), 254);
  EXPECT_EQ(depthOf(n), n - 1);
  EXPECT_EQ(s.depth.overflow.size, n - 254);
  EXPECT_NE(log.text().find("depth_to_gc_roots: maxFrontSize: 1"), std::string::npos) << log.text();
}

TEST(ReachabilityWalks, RootsWithoutReferencesGetDepthZeroAndAFrontOfZero) {
  ObjectStorage s(5);
  refsOf(s, 4, {5});
  LogCapture log;
  ZVector<int> roots;
  roots.add(2);
  roots.add(3);
  roots.add(2);
  calculateDepthToGcRoots(s, roots);
  EXPECT_EQ(s.depth.values[2], 1);
  EXPECT_EQ(s.depth.values[3], 1);
  EXPECT_EQ(s.depth.values[4], 0);  // unreached: unchanged
  EXPECT_NE(log.text().find("depth_to_gc_roots: maxFrontSize: 0"), std::string::npos) << log.text();
}
