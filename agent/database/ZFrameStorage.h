#pragma once

#include "foundation/Types.h"
#include "foundation/ZMap.h"
#include "foundation/ZString.h"

// The global tree of frames in the "frame" table: a frame is a (parent frame,
// frame key) pair, frame 0 is the root. Children are kept in sibling lists
// in the order of their creation; an index beside the lists finds a child in
// constant time. Frames are never removed. Callers hold ourLock.
class ZFrameStorage {
 public:
  // The child of parent with that key, created (at the end of the sibling
  // list) when new.
  static i32 childOf(i32 parent, u32 key);
  // childOf(parent, codePointOf(methodId, line)).
  static i32 frameOf(i32 parent, i32 methodId, i32 line);
  // The method of frame occurs again among its ancestors (a recursion).
  static bool isMethodOnPath(i32 frame);
  // Cuts probe callback frames off: the first frame towards the root below
  // the outermost run of callback frames (frame itself when there is none).
  static i32 skipHiddenFrames(i32 frame);
  // "method #<id>: <class>.<name><parameters>".
  static ZString methodText(i32 methodId);
};

// The method id a frame key names.
i32 methodOfFrameKey(u32 key);
i32 methodOfFrame(i32 frame);

// (parent << 32) | key -> child frame.
extern ZMap<long long, i32>& frameChildIndex;
