#pragma once

class ThreadInfo;

// The allocation records behind object tags belong to the object enumerator,
// a room above the database. The database sets off its work through these
// functions, which the enumerator hands over when it is made (each is null
// until then, and the work then has nothing to do).
struct AllocationDataHooks {
  // Clearing of recorded allocation data.
  void (*clearAllocationInfo)();
  // The ages of the objects freed since the last flush go into the database
  // (under the enumerator's lock).
  void (*flushCollectedObjectAges)();
  // The allocation data a thread still holds, at its end.
  void (*flushThreadAllocationData)(ThreadInfo* thread);
};

inline AllocationDataHooks allocationDataHooks{};
