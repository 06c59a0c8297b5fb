#pragma once

#include "foundation/Types.h"

// The only capacities a hash table (ZMap, ZSet) can have.
constexpr i32 primeCapacityCount = 245;
extern const i32 primeCapacities[primeCapacityCount];

// The index of n in primeCapacities when it is there, else the bitwise
// complement of the index of the first entry greater than n (binary search).
i32 findCapacityIndex(i32 n);

// The smallest entry of primeCapacities that is not below n; the largest
// entry (2147483647) for anything above it.
i32 smallestCapacityNotBelow(i32 n);

// The capacity a table of the given capacity grows to: the smallest entry
// not below twice that capacity (twice is taken without overflow, so the
// result is at most the largest entry).
i32 grownCapacity(i32 capacity);
