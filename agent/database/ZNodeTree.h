#pragma once

#include <jni.h>
#include <jvmti.h>

#include "foundation/Types.h"
#include "foundation/ZMap.h"

// A thread's private call tree. Its nodes mirror frames of the global frame
// tree (a node is a parent node and a frame key), so that hot paths can name
// the current stack without the global lock and without the database; the
// replay maps nodes to global frames (globalFrameOfNode). The tree caches
// method ids, lines and frame keys and takes ourLock only on a miss and when
// its node array grows.
//
// Used by its own thread only, except that replays read parent and key of
// nodes under ourLock; growth swaps the array under ourLock, so a replay
// never reads a freed array. Nodes are never freed.
class ZNodeTree {
 public:
  struct Node {
    i32 parent;
    u32 key;  // 0 = free slot (the root has key 0 too)
    i32 firstChild;
    i32 nextSibling;  // 0 = none for both links
  };

  Node* nodes;
  i32 capacity;
  i32 freshCursor;  // first slot of the never-used region
  i32 scanCursor;   // next slot to test once the fresh region is used up
  ZMap<long long, i32> lineCache;   // (location << 32 | method id) -> line, -1 = none
  ZMap<long long, i32> frameKeys;   // (line << 32 | method id) -> code-point key
  ZMap<long long, long long*> counterAddresses;  // (site << 32 | class id) -> counter
  ZMap<jmethodID, i32> methodIds;
  jvmtiFrameInfo* frameBuffer;  // room for kMaxFrames frames
  i32 startupNode;              // -1 = not made yet
  i32 noStackNode;              // -1 = not made yet

  static constexpr i32 kMaxFrames = 1024;
  static constexpr i32 kFirstCapacity = 16384;
  static constexpr i32 kGrowth = 8192;

  ZNodeTree();
  ~ZNodeTree();
  ZNodeTree(const ZNodeTree&) = delete;
  ZNodeTree& operator=(const ZNodeTree&) = delete;

  // The child of parent with that key, made when new.
  i32 childOf(i32 parent, u32 key);
  i32 methodIdOf(JNIEnv* jni, jmethodID method);
  i32 lineOf(jmethodID method, i32 methodId, jlocation location);
  // The node of the calling thread's stack (hidden methods left out); the
  // line of the innermost kept frame goes to outLine.
  i32 stackNode(JNIEnv* jni, i32* outLine);
  // stackNode with the line child of the innermost line.
  i32 stackNodeWithLine(JNIEnv* jni);
  // The stack of traced, not excluded, not hidden methods (event kind 1).
  i32 tracedStackNode(JNIEnv* jni, bool linesEnabled);
  // The line child of node; node itself when node < 1 or line < 1.
  i32 withLine(i32 node, i32 line);
  // Children of the root for the pseudo methods of objects allocated while
  // the JVM starts and of stacks that could not be read.
  i32 jvmStartupNode();
  i32 noStackTraceNode();
  // The method id of the calling thread's top frame; 0 when there is none.
  i32 topMethodId(JNIEnv* jni);
  // The stripe-0 counter of objects of a class allocated at a site (frame
  // key): the pair's allocation point and counter, looked up under ourLock
  // once and cached.
  long long* allocationCounterAddress(i32 site, i32 classNameId);

 private:
  i32 newNode();
  // The calling thread's stack as a node, hidden methods left out (the line
  // stays); with tracedOnly only traced, not excluded methods count, and
  // every other frame drops the line. Lines are read only with lines.
  i32 nodeOfStack(JNIEnv* jni, i32 errorLine, bool tracedOnly, bool lines, i32* outLine);
  i32 pseudoMethodNode(const char* name, const char* location);
};

// The frame key of (method, line): the packed forms without a lock, a
// code-point key (cached per tree) otherwise.
u32 frameKey(ZNodeTree& tree, i32 methodId, i32 line);

// The flags of a method record, read without ourLock (the bits that never
// change after creation, or a recent value of the others).
u32 methodFlagsUnlocked(i32 methodId);
