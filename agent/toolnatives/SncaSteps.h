#pragma once

#include "foundation/AgentLog.h"
#include "foundation/Types.h"
#include "foundation/ZString.h"
#include "foundation/ZVector.h"

// Steps shared by the in-memory and the low-memory semi-NCA computation.

// Progress lines of the long loops: one every 2^20 nodes.
inline constexpr i32 kSncaProgressMask = (1 << 20) - 1;

// Path compression of the link-eval forest: walks from v up the ancestors
// above i (on an explicit stack, so deep forests need no call stack), then,
// top down, gives every node the smaller label of its ancestor and links it
// to that ancestor's ancestor. Only the label update is conditional.
inline void sncaCompress(ZVector<i32, 1024>& stack, u32* ancestor, u32* label, i32 i, i32 v) {
  u32 a = ancestor[v];
  if (static_cast<i32>(a) <= i) return;
  stack.add(v);
  while (static_cast<i32>(a) > i) {
    stack.add(static_cast<i32>(a));
    a = ancestor[a];
  }
  i32 x = stack.pop();
  while (stack.size > 0) {
    i32 y = stack.pop();
    if (label[y] > label[x]) label[y] = label[x];
    ancestor[y] = ancestor[x];
    x = y;
  }
}

// Immediate dominators from the semidominators, in DFS numbers: dom holds the
// DFS parents on entry, and each node's dominator is its nearest ancestor in
// the dominator tree numbered at most its semidominator. Numbers fall towards
// the root, so the climb may skip any run of ancestors above the semi. Every
// node gets one skip link as it joins the tree, in the skew-binary pattern:
// with span the number of tree levels a link covers, a node whose parent's
// link and that link's target's link cover equal spans links past both
// (span 2s + 1), else to its parent (span 1). A climb from any depth then
// takes O(log depth) steps, where following dom alone takes depth steps (a
// long list whose cells each hold an object that something outside the list
// also refers to made that quadratic). jump and span need `numbered` entries
// each; their contents on entry do not matter. Logs "_dcc: 7: i=..." as it
// goes.
inline void sncaImmediateDominators(u32* dom, const u32* semi, i32 numbered, u32* jump, u32* span) {
  if (numbered <= 0) return;
  jump[0] = 0;
  span[0] = 0;
  for (i32 i = 1; i < numbered; i++) {
    if ((i & kSncaProgressMask) == 0) {
      ZString line("_dcc: 7: i=");
      line.append(static_cast<long long>(i));
      line.append(" (");
      line.append(static_cast<long long>(static_cast<i64>(i) * 100 / numbered));
      line.append("%)");
      logWithMemory(line);
    }
    const u32 s = semi[i];
    u32 x = dom[i];
    while (x > s) {
      u32 far = jump[x];
      x = far > s ? far : dom[x];
    }
    dom[i] = x;
    const u32 up = jump[x];
    if (span[x] == span[up]) {
      jump[i] = jump[up];
      span[i] = 2 * span[x] + 1;
    } else {
      jump[i] = x;
      span[i] = 1;
    }
  }
}
