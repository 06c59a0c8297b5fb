#pragma once

#include "foundation/Types.h"
#include "foundation/ZVector.h"
#include "toolnatives/ObjectStorage.h"

// The walks over a storage's reference table behind the reachability and
// depth natives. Bit sets are ObjectBitSet words: object i is bit
// 1 << (i & 31) of word i >> 5. The callers have checked that every index
// and every bit set fits the storage; the tables hold only references
// 0..N-1 (the fill natives refuse others).

inline bool bitIsSet(const u32* bits, i32 i) { return (bits[i >> 5] & (1u << (i & 31))) != 0; }
inline void setBit(u32* bits, i32 i) { bits[i >> 5] |= 1u << (i & 31); }

// Adds start and everything reachable from it to bits (depth-first, with an
// explicit stack; a node is marked when it is taken off the stack).
void markReachable(ObjectStorage& storage, i32 start, u32* bits);

// As markReachable, but does not follow reference k of an object whose
// reference 0 is c for any pair (c, k) of pairs, nor reference
// excludedRefIndex of excludedObject. pairCount is the number of ints in
// pairs and must be even.
void markStronglyReachable(ObjectStorage& storage, i32 start, u32* bits, const i32* pairs, i32 pairCount,
                           i32 excludedObject, i32 excludedRefIndex);

// Stores the breadth-first distance from the nearest root into the storage's
// "depth" array for every object a root reaches; others keep their depth.
void calculateDepthToGcRoots(ObjectStorage& storage, const ZVector<int>& roots);

// Stores depth d of object o: the byte d + 1 up to 254, else 255 with the
// full value in the overflow map.
void storeDepth(ObjectStorage& storage, i32 object, i32 depth);
