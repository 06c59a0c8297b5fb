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
// DFS parents on entry, and each node's dominator is its nearest ancestor
// numbered at most its semidominator. Logs "_dcc: 7: i=..." as it goes.
inline void sncaImmediateDominators(u32* dom, const u32* semi, i32 numbered) {
  for (i32 i = 1; i < numbered; i++) {
    if ((i & kSncaProgressMask) == 0) {
      ZString line("_dcc: 7: i=");
      line.append(static_cast<long long>(i));
      line.append(" (");
      line.append(static_cast<long long>(static_cast<i64>(i) * 100 / numbered));
      line.append("%)");
      logWithMemory(line);
    }
    u32 x = dom[i];
    while (x > semi[i]) x = dom[x];
    dom[i] = x;
  }
}
