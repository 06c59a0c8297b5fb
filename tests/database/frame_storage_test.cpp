// The global frame tree: children in creation order, the method of a key in
// its three encodings, recursion and probe-callback frames.
#include "DbTestSupport.h"
#include "database/CodePointStorage.h"
#include "database/ZFrameStorage.h"
#include "database/ZMethod.h"
#include "foundation/ScopedLock.h"

namespace {

// These tests build frames with ZFrameStorage::frameOf from a parent frame, a method id and a
// line, then check the links, keys and answers read back. Each test calls testDb first, takes
// ourLock and holds it to its end, while ids and frames are made and records are read. The tests
// hang their frames below root 0, each under methods with class names of its own.
i32 method(const char* cls, const char* name) {
  return getMethodId(ZString(cls), ZString(name), ZString("()"), ZString("void"), ZString("F.java"), false);
}

TEST(FrameStorage, ChildrenInCreationOrder) {
  DB* db = testDb();
  ScopedLock lock(&ourLock, "test");
  const i32 a = method("frames.A", "a");
  const i32 parent = ZFrameStorage::frameOf(0, a, 0);
  const i32 c1 = ZFrameStorage::frameOf(parent, a, 10);
  const i32 c2 = ZFrameStorage::frameOf(parent, a, 11);
  // Asking again for a line that already has a frame gives back that frame and must not lengthen
  // the sibling chain, which is why the repeats are mixed in with the new children.
  EXPECT_EQ(ZFrameStorage::frameOf(parent, a, 10), c1);
  const i32 c3 = ZFrameStorage::frameOf(parent, a, 12);
  EXPECT_EQ(ZFrameStorage::frameOf(parent, a, 11), c2);
  const FrameRecord* p = db->frameTable->record(parent, false);
  EXPECT_EQ(p->firstChild, c1);
  EXPECT_EQ(db->frameTable->record(c1, false)->nextSibling, c2);
  EXPECT_EQ(db->frameTable->record(c2, false)->nextSibling, c3);
  EXPECT_EQ(db->frameTable->record(c3, false)->nextSibling, -1);
  EXPECT_EQ(db->frameTable->record(c3, false)->parent, parent);
  EXPECT_EQ(db->frameTable->record(c3, false)->firstChild, -1);
  // With both top bits set the key holds everything itself: the line in the 11 bits from bit 19
  // and the method id in the low 19 bits.
  EXPECT_EQ(db->frameTable->record(c2, false)->key, 0xC0000000u | (11u << 19) | static_cast<u32>(a));
  EXPECT_GT(db->frameTable->record(0, false)->stamp, 0);  // the root exists once it has a child
}

TEST(FrameStorage, MethodOfEveryKeyEncoding) {
  testDb();
  ScopedLock lock(&ourLock, "test");
  const i32 m = method("frames.B", "b");
  EXPECT_EQ(methodOfFrameKey(codePointOf(m, 0)), m);
  EXPECT_EQ(methodOfFrameKey(codePointOf(m, 2047)), m);
  // 2047 is the largest line that fits 11 bits, so 2048 is the first to need the form whose top
  // bits are 10.
  const u32 far = codePointOf(m, 2048);
  EXPECT_EQ(far & 0xC0000000u, 0x80000000u);
  EXPECT_EQ(methodOfFrameKey(far), m);
  EXPECT_EQ(methodOfFrameKey(codePointOf(0x80000, 1)), 0x80000);
  EXPECT_EQ(methodOfFrame(ZFrameStorage::frameOf(0, m, 3000)), m);
}

TEST(FrameStorage, RecursionAndProbeCallbacks) {
  testDb();
  ScopedLock lock(&ourLock, "test");
  const i32 run = method("frames.C", "run");
  const i32 work = method("frames.C", "work");
  const i32 onEnter = method("frames.Probe", "onEnter");
  const i32 onExit = method("frames.Probe", "onExit");
  const i32 f1 = ZFrameStorage::frameOf(0, run, 0);
  const i32 f2 = ZFrameStorage::frameOf(f1, work, 5);
  const i32 f3 = ZFrameStorage::frameOf(f2, work, 6);
  EXPECT_FALSE(ZFrameStorage::isMethodOnPath(f1));
  EXPECT_FALSE(ZFrameStorage::isMethodOnPath(f2));
  // f3 runs work below f2, which runs work too, while f2 has just run above it.
  EXPECT_TRUE(ZFrameStorage::isMethodOnPath(f3));
  EXPECT_FALSE(ZFrameStorage::isMethodOnPath(0));

  const i32 p1 = ZFrameStorage::frameOf(f2, onEnter, 7);
  const i32 p2 = ZFrameStorage::frameOf(p1, onExit, 8);
  const i32 below = ZFrameStorage::frameOf(p2, work, 9);
  // The walk goes up from below through onExit (p2) and onEnter (p1) and ends at f2, the caller of
  // the outermost callback. The work frame under the callbacks is hidden with them.
  EXPECT_EQ(ZFrameStorage::skipHiddenFrames(below), f2);
  EXPECT_EQ(ZFrameStorage::skipHiddenFrames(p1), f2);
  EXPECT_EQ(ZFrameStorage::skipHiddenFrames(f3), f3);
  // A negative frame counts as the root, and so does a callback called straight from the root.
  EXPECT_EQ(ZFrameStorage::skipHiddenFrames(-5), 0);
  const i32 top = ZFrameStorage::frameOf(0, onEnter, 0);
  EXPECT_EQ(ZFrameStorage::skipHiddenFrames(top), 0);
}

TEST(FrameStorage, MethodText) {
  testDb();
  ScopedLock lock(&ourLock, "test");
  const i32 m = getMethodId(ZString("frames.D"), ZString("d"), ZString("(int)"), ZString("void"));
  ZString expected("method #");
  expected.append(static_cast<long long>(m));
  expected.append(": frames.D.d(int)");
  EXPECT_EQ(textOf(ZFrameStorage::methodText(m)), textOf(expected));
}

}  // namespace
