#pragma once

#include "foundation/Types.h"
#include "foundation/ZVector.h"

// Path compression of the semi-NCA link-eval forest, shared by the in-memory
// and the low-memory computation: walks from v up the ancestors above i (on
// an explicit stack, so deep forests need no call stack), then, top down,
// gives every node the smaller label of its ancestor and links it to that
// ancestor's ancestor. Only the label update is conditional.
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
