/*
 * Computes the immediate dominator of every node in a reference graph with the semi-NCA method,
 * treating node 0 as a virtual root above the given roots. A depth-first search numbers the nodes,
 * the references are inverted into predecessor lists over those numbers, a backward pass finds
 * semidominators, and a last step turns them into dominators and maps them back to node indexes.
 * da1, da2 and idom change meaning from phase to phase to save memory, so the phases cannot be
 * reordered.
 */
#include "toolnatives/DominatorComputerSnca.h"

#include <memory>

#include "foundation/Fatal.h"
#include "foundation/AgentLog.h"
#include "toolnatives/SncaSteps.h"
#include "toolnatives/ZeroedMemory.h"

namespace {
constexpr const char* kUnit = "DominatorComputerSnca.cpp";
constexpr i32 kLineNotAllReached = 95;
constexpr i32 kLineNoPredecessors = 107;
constexpr i32 kLineStackNotEmpty = 221;
// How far the loops read ahead to start memory loads early.
constexpr i32 kReadAhead = 8;
constexpr i32 kFarAhead = 16;
constexpr i32 kNearAhead = 6;

void logStage(const char* text) { logWithMemory(ZString(text)); }

void logStage(const char* text, i64 value) { logWithMemory(withNumber(text, value)); }
}  // namespace

DominatorComputerSnca::DominatorComputerSnca(i32 n, RefTable* refs, const i32* rootList, i32 rootCount,
                                             BigIntArray* idom)
    : da1(nullptr), da2(nullptr), N(0), roots(nullptr), stack(nullptr) {
  // The input table is ours from here on, whatever happens.
  std::unique_ptr<RefTable> input(refs);
  // Local owners free these if a later step throws, because the destructor does not run for a
  // half-built object; the members are only aliases until the releases at the end.
  std::unique_ptr<BigIntArray> a1(new BigIntArray(ZString("da_1"), n));
  std::unique_ptr<BigIntArray> a2(new BigIntArray(ZString("da_2"), n));
  std::unique_ptr<ZSet<i32>> rootSet(new ZSet<i32>(rootCount));
  da1 = a1.get();
  da2 = a2.get();
  roots = rootSet.get();
  logStage("_dcc: enter: N=", n);
  for (i32 i = 0; i < rootCount; i++) roots->add(rootList[i]);
  // Must be set before dfsd, which sizes its arrays by N.
  N = n;

  i32 numbered = dfsd(input.get(), idom);
  logStage("_dcc: 1: n=", numbered);
  // Later phases index by number up to N, so each node must be reachable from the roots; node 0 is
  // included in the count.
  if (numbered != N) assertionFailed("assertion failed", kUnit, kLineNotAllReached);

  u32* out = idom->data;
  // dfsd used idom as its node stack, and buildPredecessors needs its counters to start at zero.
  for (i32 i = 0; i < numbered; i++) out[i] = 0;
  logStage("_dcc: 2");
  std::unique_ptr<RefTable> brt(buildPredecessors(input.get(), idom));
  if (!brt) assertionFailed("assertion failed: value is NULL", kUnit, kLineNoPredecessors);
  logStage("_dcc: 3");
  // Freed before da_3 and da_4 are allocated, to keep the peak memory down.
  input.reset();
  logStage("_dcc: 4");

  // Semidominators. da1: labels, da2: ancestor links, idom: parents.
  std::unique_ptr<BigIntArray> da3(new BigIntArray(ZString("da_3"), N));
  std::unique_ptr<BigIntArray> da4(new BigIntArray(ZString("da_4"), N));
  u32* label = da1->data;
  u32* ancestor = da2->data;
  u32* semi = da3->data;
  u32* vertex = da4->data;
  for (i32 i = 0; i < numbered; i++) {
    out[i] = ancestor[i];
    // Inverts the numbering, and must read label[i] before the next line overwrites it: if node 7
    // has number 3, vertex[3] becomes 7.
    vertex[label[i]] = static_cast<u32>(i);
    label[i] = static_cast<u32>(i);
    semi[i] = static_cast<u32>(i);
  }
  logStage("_dcc: 5");
  std::unique_ptr<ZVector<i32, 1024>> path(new ZVector<i32, 1024>());
  stack = path.get();
  RefCursor cursor;
  i32 length;
  // Runs downwards so that all numbers above i are finished when i needs them; the root, 0, has no
  // semidominator to find.
  for (i32 i = numbered - 1; i >= 1; i--) {
    // The guard keeps both look-ahead indexes positive. Prefetching affects speed only, not
    // results.
    if (i > kFarAhead) {
      const u32* far = brt->inlineEntries(i - kFarAhead, length);
      if (far != nullptr) __builtin_prefetch(far);
      const u32* near = brt->inlineEntries(i - kNearAhead, length);
      for (i32 j = 0; near != nullptr && j < length && j < kReadAhead; j++) {
        __builtin_prefetch(&semi[near[j]]);
        __builtin_prefetch(&ancestor[near[j]]);
      }
    }
    brt->getRefs(i, cursor);
    u32 best = semi[i];
    u32 v;
    while (cursor.next(v)) {
      // A predecessor above i is already processed, so its path is compressed and its label stands
      // in for it. One below i still has semi[v] == v: predecessor 3 of node 5 simply offers 3.
      if (static_cast<i32>(v) > i) {
        compress(i, static_cast<i32>(v));
        v = label[v];
      }
      if (semi[v] < best) best = semi[v];
    }
    semi[i] = best;
    label[i] = best;
  }
  logStage("_dcc: 6: stack size (bytes): ", static_cast<i64>(stack->capacity) * 4 + 8);
  brt.reset();

  // Immediate dominators: the nearest ancestor numbered at most the semi.
  // The ancestor links and the parents are done with: they hold the skip
  // links of the climb.
  u32* dom = da1->data;
  // The labels are spent, so da1 takes over the parents before out is passed on as working space.
  for (i32 i = 0; i < numbered; i++) dom[i] = out[i];
  logStage("_dcc: 7");
  sncaImmediateDominators(dom, semi, numbered, ancestor, out);
  logStage("_dcc: 8");
  // Translates numbers to node indexes: if node 7 has number 3, dom[3] is 1 and vertex[1] is 4,
  // then out[7] becomes 4.
  for (i32 k = 0; k < numbered; k++) out[vertex[k]] = vertex[dom[k]];
  logStage("_dcc: exit");
  da3.reset();
  da4.reset();
  path.reset();
  stack = nullptr;

  // Nothing after this point can fail, so ownership passes to the members and their destructor.
  a1.release();
  a2.release();
  rootSet.release();
}

DominatorComputerSnca::~DominatorComputerSnca() {
  delete da1;
  delete da2;
  delete roots;
}

// Depth-first search with an explicit stack, so deep graphs cannot exhaust the thread's stack.
// nodes holds the path and positions the next reference to try at each level. Leaves node to
// number in da1 and number to parent's number in da2, and returns how many numbers were given out,
// node 0 included.
i32 DominatorComputerSnca::dfsd(RefTable* refs, BigIntArray* idom) {
  std::unique_ptr<BigIntArray> positionArray(new BigIntArray(ZString("dfsd"), N));
  ZeroedArray<u32> visited(static_cast<size_t>(N / 32 + 1));
  logStage("_dcc: dfsd: 1");
  u32* number = da1->data;
  u32* parent = da2->data;
  u32* nodes = idom->data;
  u32* positions = positionArray->data;
  number[0] = 0;
  parent[0] = 0;
  // Number 0 also means "not numbered yet", so node 0 is marked visited here and references to it
  // are filtered out separately below.
  visited[0] |= 1u;
  u32 next = 1;
  i32 depth = 0;
  for (i32 slot = 0; slot < roots->capacity; slot++) {
    if (roots->states[slot] != 1) continue;
    i32 r = roots->keys[slot];
    if (number[r] != 0) continue;
    if (depth != 0) assertionFailed("assertion failed", kUnit, kLineStackNotEmpty);
    nodes[0] = static_cast<u32>(r);
    positions[0] = 0;
    depth = 1;
    while (depth > 0) {
      u32 u = nodes[depth - 1];
      u32 k = positions[depth - 1];
      i32 count;
      const u32* list = refs->inlineEntries(static_cast<i32>(u), count);
      // True only when u first reaches the top of the stack; on returning from a child, u keeps
      // its number.
      if ((visited[u >> 5] & (1u << (u & 31))) == 0) {
        number[u] = next;
        visited[u >> 5] |= 1u << (u & 31);
        // A root hangs below node 0; any other node's parent is the one beneath it on the stack.
        parent[next] = depth == 1 ? 0 : number[nodes[depth - 2]];
        next++;
        // Read ahead: the numbers and lists of the first targets.
        if (list != nullptr) {
          for (i32 j = 0; j < count && j < kReadAhead; j++) {
            __builtin_prefetch(&number[list[j]]);
            __builtin_prefetch(&refs->starts.data[2 * static_cast<u64>(list[j])]);
          }
          // The starts arrive together; then the lists themselves.
          for (i32 j = 0; j < count && j < kReadAhead; j++) {
            i32 length;
            const u32* childList = refs->inlineEntries(static_cast<i32>(list[j]), length);
            if (childList != nullptr) __builtin_prefetch(childList);
          }
        }
      }
      count = refs->getCount(static_cast<i32>(u));
      bool pushed = false;
      while (static_cast<i32>(k) < count) {
        u32 t = list != nullptr ? list[k] : static_cast<u32>(refs->getRef(static_cast<i32>(u), static_cast<i32>(k)));
        k++;
        if (t != 0 && number[t] == 0) {
          // Saves the position after t, so the search resumes with the next reference once t's
          // subtree is done.
          positions[depth - 1] = k;
          nodes[depth] = t;
          positions[depth] = 0;
          depth++;
          pushed = true;
          break;
        }
      }
      if (!pushed) depth--;
    }
  }
  logStage("_dcc: dfsd: 2");
  return static_cast<i32>(next);
}

// Inverts the references in two passes, using idom as counters. The first leaves minus the number
// of incoming references in count[t]. In the second, a negative value marks the first encounter,
// which sets the list's size, and the slots then fill from the back: -3 becomes 3, and the sources
// go to slots 2, 1 and 0.
RefTable* DominatorComputerSnca::buildPredecessors(RefTable* refs, BigIntArray* idom) {
  i32* count = reinterpret_cast<i32*>(idom->data);
  u32* number = da1->data;
  RefCursor cursor;
  u32 t;
  i32 length;
  for (i32 o = N - 1; o >= 1; o--) {
    if (o > kFarAhead) {
      const u32* ahead = refs->inlineEntries(o - kFarAhead, length);
      for (i32 j = 0; ahead != nullptr && j < length && j < kFarAhead; j++) __builtin_prefetch(&count[ahead[j]]);
    }
    refs->getRefs(o, cursor);
    while (cursor.next(t)) {
      if (t != 0) count[t]--;
    }
  }
  RefTable* brt = new RefTable(ZString("brt"), N);
  for (i32 o = N - 1; o >= 1; o--) {
    if (o > kFarAhead) {
      const u32* ahead = refs->inlineEntries(o - kFarAhead, length);
      for (i32 j = 0; ahead != nullptr && j < length && j < kFarAhead; j++) {
        __builtin_prefetch(&count[ahead[j]]);
        __builtin_prefetch(&number[ahead[j]]);
      }
      const u32* near = refs->inlineEntries(o - kNearAhead, length);
      for (i32 j = 0; near != nullptr && j < length && j < kFarAhead; j++) {
        __builtin_prefetch(&brt->starts.data[2 * static_cast<u64>(number[near[j]])]);
      }
    }
    refs->getRefs(o, cursor);
    i32 source = static_cast<i32>(number[o]);
    while (cursor.next(t)) {
      if (t == 0) continue;
      i32 c = count[t];
      if (c < 0) {
        count[t] = -c;
        brt->setCount(static_cast<i32>(number[t]), -c);
        c = -c;
      }
      i32 p = c - 1;
      brt->setRef(static_cast<i32>(number[t]), source, p);
      count[t] = p;
    }
  }
  for (i32 slot = 0; slot < roots->capacity; slot++) {
    if (roots->states[slot] != 1) continue;
    i32 r = roots->keys[slot];
    // Runs after the fill because it replaces a root's list with node 0 alone. No other
    // predecessor matters there, since 0 is the smallest possible semidominator.
    brt->setCount(static_cast<i32>(number[r]), 1);
    brt->setRef(static_cast<i32>(number[r]), static_cast<i32>(number[0]), 0);
  }
  return brt;
}

// Usable only during the semidominator loop, while stack points to the constructor's scratch
// vector.
void DominatorComputerSnca::compress(i32 i, i32 v) {
  sncaCompress(*stack, da2->data, da1->data, i, v);
}
