#pragma once

#include "foundation/Types.h"
#include "foundation/ZSet.h"
#include "foundation/ZVector.h"
#include "toolnatives/BigIntArray.h"
#include "toolnatives/RefTable.h"

// Immediate dominators of a heap graph in memory (semi-NCA). Nodes 0..N-1;
// node 0 is a virtual root whose edges go to the roots; every other node
// must be reachable from them. The constructor does all the work: it takes
// refs over (deleting it once the predecessors are built) and leaves in
// idom[v] the node of v's immediate dominator (0 for node 0 and for nodes
// dominated only by the virtual root). Iterative throughout.
class DominatorComputerSnca {
 public:
  DominatorComputerSnca(i32 n, RefTable* refs, const i32* roots, i32 rootCount, BigIntArray* idom);
  ~DominatorComputerSnca();
  DominatorComputerSnca(const DominatorComputerSnca&) = delete;
  DominatorComputerSnca& operator=(const DominatorComputerSnca&) = delete;

 private:
  i32 dfsd(RefTable* refs, BigIntArray* idom);
  RefTable* buildPredecessors(RefTable* refs, BigIntArray* idom);
  void compress(i32 i, i32 v);

  BigIntArray* da1;
  BigIntArray* da2;
  i32 N;
  ZSet<i32>* roots;
  ZVector<i32, 1024>* stack;
};
