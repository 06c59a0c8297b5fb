/*
 * Turns the calling thread's Java stack into a node of that thread's private tree. nodeOfStack
 * reads the stack through JVMTI and walks it from the outermost frame inwards; for each kept frame
 * methodIdOf, frameKey and childOf lead one level down. Method ids, lines and keys come from the
 * tree's own maps, and a miss goes to the shared tables under ourLock. Nodes are named by index,
 * because the array moves when it grows.
 */
#include "database/ZNodeTree.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "database/CodePointStorage.h"
#include "database/DB.h"
#include "database/ThreadInfo.h"
#include "database/ZFrameStorageJava.h"
#include "database/ZMethod.h"
#include "foundation/Fatal.h"
#include "foundation/JavaGlobals.h"
#include "foundation/ScopedLock.h"

namespace {
constexpr const char* kUnit = "ZNodeTree";

long long pairKey(i64 high, i32 low) {
  return static_cast<long long>((static_cast<u64>(high) << 32) | static_cast<u32>(low));
}
}  // namespace

u32 methodFlagsUnlocked(i32 methodId) {
  // The record is not created when it is missing, and the flags are then 0. The relaxed load reads
  // the flags in one piece but gives no ordering with other fields of the record.
  MethodRecord* r = ourDb->methodTable->records.get(methodId, false);
  return r == nullptr ? 0 : __atomic_load_n(&r->flags, __ATOMIC_RELAXED);
}

ZNodeTree::ZNodeTree()
    : nodes(nullptr),
      capacity(0),
      freshCursor(0),
      scanCursor(0),
      lineCache(1024),
      frameKeys(1024),
      counterAddresses(1024),
      methodIds(1024),
      frameBuffer(nullptr),
      startupNode(-1),
      noStackNode(-1) {
  // The capacity is still 0, so this call allocates the array and hands out slot 0. Both cursors
  // are then set to 1, as the root's key is 0 and the scan would otherwise take it for a free
  // slot.
  newNode();  // the root
  freshCursor = 1;
  scanCursor = 1;
  frameBuffer = new jvmtiFrameInfo[kMaxFrames];
}

ZNodeTree::~ZNodeTree() {
  std::free(nodes);
  delete[] frameBuffer;
}

// New slots are handed out in steps of three: 1, 4, 7 and so on. When that region is used up, the
// scan collects the slots that were left empty, and only then does the array grow, from 16384 to
// 24576 nodes and so on. A slot counts as taken once its key is set, so the caller must store a
// nonzero key at once.
i32 ZNodeTree::newNode() {
  for (;;) {
    if (freshCursor < capacity) {
      const i32 n = freshCursor;
      freshCursor += 3;  // the two slots after it wait for its later siblings
      return n;
    }
    while (scanCursor < capacity) {
      const i32 s = scanCursor++;
      if (nodes[s].key == 0) {
        return s;
      }
    }
    ScopedLock lock(&ourLock, "ZNodeTree:60");
    const i32 grown = capacity == 0 ? kFirstCapacity : capacity + kGrowth;
    // Zeroed by the allocator: a fresh mapping costs no resident memory
    // until its nodes are used (most trees use a few pages of it).
    Node* bigger = static_cast<Node*>(std::calloc(static_cast<size_t>(grown), sizeof(Node)));
    if (bigger == nullptr) {
      throw std::bad_alloc();
    }
    if (nodes != nullptr) {
      std::memcpy(bigger, nodes, sizeof(Node) * static_cast<size_t>(capacity));
    }
    Node* old = nodes;
    nodes = bigger;
    capacity = grown;
    std::free(old);
  }
}

i32 ZNodeTree::childOf(i32 parent, u32 key) {
  const i32 first = nodes[parent].firstChild;
  if (first == 0) {
    // newNode may move the array, so no pointer or reference to a node may be held across this
    // call, only indices.
    const i32 n = newNode();
    nodes[n].parent = parent;
    nodes[n].key = key;
    nodes[parent].firstChild = n;
    return n;
  }
  if (nodes[first].key == key) {
    return first;
  }
  i32 last = first;
  for (i32 s = nodes[first].nextSibling; s != 0; s = nodes[s].nextSibling) {
    if (nodes[s].key == key) {
      return s;
    }
    last = s;
  }
  i32 n = 0;
  // A later sibling goes close to the first child if it can: with first = 4, the second child
  // takes slot 6. The key must be tested, as a first child that came from the scan has no slots
  // kept for it, and the bound matters when it lies at the end of the array.
  const i32 end = first + 2 < capacity - 1 ? first + 2 : capacity - 1;
  for (i32 s = end; s > last; s--) {
    if (nodes[s].key == 0) {
      n = s;
      break;
    }
  }
  if (n == 0) {
    n = newNode();
  }
  nodes[n].parent = parent;
  nodes[n].key = key;
  nodes[last].nextSibling = n;
  return n;
}

u32 frameKey(ZNodeTree& tree, i32 methodId, i32 line) {
  // A result of 0 means that the pair has no packed key and needs a code point, which is made
  // under ourLock and then remembered in this tree.
  const u32 packed = packedCodePoint(methodId, line);
  if (packed != 0) {
    return packed;
  }
  const long long key = pairKey(static_cast<u32>(line), methodId);
  const i32 slot = tree.frameKeys.indexOf(key);
  if (slot != -1) {
    return static_cast<u32>(tree.frameKeys.values[slot]);
  }
  u32 k;
  {
    ScopedLock lock(&ourLock, "ZNodeTree:157");
    k = newCodePoint(methodId, line);
  }
  tree.frameKeys.put(key, static_cast<i32>(k));
  return k;
}

i32 ZNodeTree::lineOf(jmethodID method, i32 methodId, jlocation location) {
  if (location < 0) {
    return 0;
  }
  const long long key = lineCacheKey(methodId, location);
  i32 line = 0;
  if (cachedLine(lineCache, key, &line)) {
    return line;
  }
  {
    ScopedLock lock(&ourLock, "ZNodeTree:182");
    line = lineNumberOf(method, methodId, location);
  }
  // lineCache is the tree's own map here, not the global one of the same name that lineNumberOf
  // fills under the lock.
  cacheLine(lineCache, key, line);
  return line;
}

i32 ZNodeTree::methodIdOf(JNIEnv* jni, jmethodID method) {
  const i32 slot = methodIds.indexOf(method);
  if (slot != -1) {
    return methodIds.values[slot];
  }
  i32 id;
  {
    ScopedLock lock(&ourLock, "ZNodeTree:195");
    // The leading :: picks the global function; without it the member would call itself.
    id = ::methodIdOf(jni, method);
  }
  if (id < 1) {
    assertionFailed("assertion failed", kUnit, 197);
  }
  methodIds.put(method, id);
  return id;
}

i32 ZNodeTree::nodeOfStack(JNIEnv* jni, i32 errorLine, bool tracedOnly, bool lines, i32* outLine) {
  jint count = 0;
  // At most 1024 frames are read, starting from the innermost. On a deeper stack the outer ones
  // are missing and the path under the root starts further in.
  checkJvmtiError(mainEnv->GetStackTrace(nullptr, 0, kMaxFrames, frameBuffer, &count), kUnit, errorLine);
  i32 node = 0;
  i32 line = 0;
  for (jint i = count - 1; i >= 0; i--) {
    const jvmtiFrameInfo& f = frameBuffer[i];
    const i32 m = methodIdOf(jni, f.method);
    const u32 flags = methodFlagsUnlocked(m);
    const bool hidden = (flags & METHOD_HIDDEN) != 0;
    if (tracedOnly && (hidden || (flags & METHOD_TRACED) == 0 || (flags & METHOD_ADAPTIVE_EXCLUDED) != 0)) {
      line = 0;
      continue;
    }
    if (hidden) {
      continue;  // the line stays that of the caller
    }
    node = childOf(node, frameKey(*this, m, line));
    line = lines ? lineOf(f.method, m, f.location) : 0;
  }
  *outLine = line;
  return node;
}

i32 ZNodeTree::stackNode(JNIEnv* jni, i32* outLine) { return nodeOfStack(jni, 216, false, true, outLine); }

i32 ZNodeTree::stackNodeWithLine(JNIEnv* jni) {
  i32 line = 0;
  const i32 node = stackNode(jni, &line);
  return withLine(node, line);
}

i32 ZNodeTree::withLine(i32 node, i32 line) {
  if (node < 1 || line < 1) {
    return node;
  }
  return childOf(node, frameKey(*this, lineMethodId, line));
}

i32 ZNodeTree::tracedStackNode(JNIEnv* jni, bool linesEnabled) {
  i32 line = 0;
  return nodeOfStack(jni, 245, true, linesEnabled, &line);
}

i32 ZNodeTree::pseudoMethodNode(const char* name, const char* location) {
  i32 id;
  {
    ScopedLock lock(&ourLock, location);
    id = getMethodId(ZString(), ZString(name), ZString("()"), ZString("void"), ZString(), false);
  }
  return childOf(0, frameKey(*this, id, 0));
}

i32 ZNodeTree::jvmStartupNode() {
  // -1 marks a node not made yet, because 0 is the root. The node is kept, so the name is
  // registered once per tree.
  if (startupNode == -1) {
    startupNode = pseudoMethodNode("<Objects allocated during JVM startup>", "ZNodeTree:301");
  }
  return startupNode;
}

i32 ZNodeTree::noStackTraceNode() {
  if (noStackNode == -1) {
    noStackNode = pseudoMethodNode("<Stack trace could not be retrieved>", "ZNodeTree:310");
  }
  return noStackNode;
}

i32 ZNodeTree::topMethodId(JNIEnv* jni) {
  jint count = 0;
  // This overwrites the start of the frameBuffer that nodeOfStack also uses. A JVMTI error gives 0
  // here instead of going to checkJvmtiError.
  if (mainEnv->GetStackTrace(nullptr, 0, 1, frameBuffer, &count) != JVMTI_ERROR_NONE || count < 1) {
    return 0;
  }
  return methodIdOf(jni, frameBuffer[0].method);
}

ZNodeTree& ThreadInfo::getCallTree() {
  // Made on first use, so a thread that never asks for its tree allocates neither the first 16384
  // nodes, 256 KB at 16 bytes each, nor the frame buffer.
  if (callTree == nullptr) {
    callTree = new ZNodeTree();
  }
  return *callTree;
}
