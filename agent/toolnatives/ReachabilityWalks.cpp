/*
 * Walks the object graph in a storage's reference table, where reference value 0 means no target.
 * Two depth-first walks fill the caller's bit set, which also serves as their visited set; the
 * second can leave out chosen references. A breadth-first walk from the roots uses a parents array
 * as its visited set and writes each distance through storeDepth.
 */
#include "toolnatives/ReachabilityWalks.h"

#include "foundation/AgentLog.h"
#include "foundation/Fatal.h"
#include "toolnatives/BigIntArray.h"
#include "toolnatives/BigIntStack64.h"
#include "toolnatives/RefTable.h"

namespace {
// Failed assertions are reported under this name, which differs from the name of the file they are
// in.
constexpr const char* kUnit = "ObjectStorageNatives.cpp";
constexpr i32 kLineReachableStart = 388;
constexpr i32 kLineStrongStart = 421;
constexpr i32 kLineStrongPairs = 422;
constexpr i32 kLargestDirectDepthByte = 254;
}  // namespace

// Bits set beforehand stop the walk: a marked start returns at once, and marked objects are not
// expanded. Calls sharing one bit set therefore add up.
void markReachable(ObjectStorage& storage, i32 start, u32* bits) {
  if (start < 1) assertionFailed("assertion failed", kUnit, kLineReachableStart);
  ZVector<int> stack;
  stack.add(start);
  while (stack.size > 0) {
    i32 n = stack.pop();
    // An object can be stacked twice before it is marked. If 1 refers to 2 and 3, and 3 to 2, then
    // 2 is pushed by both.
    if (bitIsSet(bits, n)) continue;
    setBit(bits, n);
    RefCursor cursor;
    storage.refs.getRefs(n, cursor);
    u32 t;
    while (cursor.next(t)) {
      if (t != 0 && !bitIsSet(bits, static_cast<i32>(t))) stack.add(static_cast<i32>(t));
    }
  }
}

void markStronglyReachable(ObjectStorage& storage, i32 start, u32* bits, const i32* pairs, i32 pairCount,
                           i32 excludedObject, i32 excludedRefIndex) {
  if (start < 1) assertionFailed("assertion failed", kUnit, kLineStrongStart);
  if ((pairCount & 1) != 0) assertionFailed("assertion failed", kUnit, kLineStrongPairs);
  ZVector<int> stack;
  stack.add(start);
  while (stack.size > 0) {
    i32 n = stack.pop();
    if (bitIsSet(bits, n)) continue;
    setBit(bits, n);
    // Reference 0 is the object's class; an object without references has none.
    i32 c = storage.refs.getCount(n) > 0 ? storage.refs.getRef(n, 0) : 0;
    RefCursor cursor;
    storage.refs.getRefs(n, cursor);
    // The cursor passes over entries of chunks never written; k counts
    // every slot, so it is taken from the cursor's position.
    const i32 first = cursor.position;
    u32 t;
    while (cursor.next(t)) {
      if (t == 0 || bitIsSet(bits, static_cast<i32>(t))) continue;
      // The cursor already stands one past the entry it returned: with first 100 and position 103,
      // k is 2.
      i32 k = cursor.position - 1 - first;
      if (n == excludedObject && k == excludedRefIndex) continue;
      bool weak = false;
      for (i32 j = 0; j + 1 < pairCount; j += 2) {
        if (pairs[j] == c && pairs[j + 1] == k) {
          weak = true;
          break;
        }
      }
      // Only this reference is skipped; its target is still marked if another path leads there.
      if (!weak) stack.add(static_cast<i32>(t));
    }
  }
}

void storeDepth(ObjectStorage& storage, i32 object, i32 depth) {
  // Depth 253 is stored as byte 254; depth 254 already needs the overflow map. Byte 0 is never
  // written here.
  if (depth + 1 <= kLargestDirectDepthByte) {
    storage.depth.values[object] = static_cast<u8>(depth + 1);
  } else {
    storage.depth.values[object] = 255;
    storage.depth.overflow.put(object, depth);
  }
}

void calculateDepthToGcRoots(ObjectStorage& storage, const ZVector<int>& roots) {
  BigIntArray parents(ZString("parents"), storage.N);
  BigIntStack64 first;
  BigIntStack64 second;
  BigIntStack64* current = &first;
  BigIntStack64* next = &second;
  for (i32 i = 0; i < roots.size; i++) {
    i32 r = roots[i];
    current->push(r);
    // Any nonzero parent means visited, so roots need a value that is no object's number.
    parents[r] = static_cast<u32>(-1);
    storeDepth(storage, r, 0);
  }
  i64 maxFront = 0;
  for (i32 d = 1;; d++) {
    next->clear();
    for (i32 e = current->count - 1; e >= 0; e--) {
      i32 u = current->get(e);
      RefCursor cursor;
      storage.refs.getRefs(u, cursor);
      u32 t;
      while (cursor.next(t)) {
        if (t == 0 || parents[t] != 0) continue;
        next->push(static_cast<i32>(t));
        // Set when pushed, not when taken off, so the first and therefore shortest distance stays.
        parents[t] = static_cast<u32>(u);
        storeDepth(storage, static_cast<i32>(t), d);
      }
    }
    if (next->count == 0) break;
    if (next->count > maxFront) maxFront = next->count;
    // Matters in the first round, when current holds the roots; later fronts were already counted
    // as next.
    if (current->count > maxFront) maxFront = current->count;
    BigIntStack64* swap = current;
    current = next;
    next = swap;
  }
  ZString line("depth_to_gc_roots: maxFrontSize: ");
  line.append(static_cast<long long>(maxFront));
  logWithMemory(line);
}
