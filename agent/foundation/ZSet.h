#pragma once

#include <type_traits>

#include "foundation/Fatal.h"
#include "foundation/PrimeCapacities.h"
#include "foundation/Types.h"
#include "foundation/ZHash.h"

// Open-addressing hash set: ZMap without the values (same capacities, probe
// sequence, growth and tombstones). Owners iterate over the slots
// 0 .. capacity - 1 whose state is zslotFull; that slot order is the set's
// iteration order. It takes no lock.
template <class K>
class ZSet {
 public:
  i32 initialCapacity;
  i32 capacity = 0;
  K* keys = nullptr;
  u8* states = nullptr;
  i32 size = 0;
  i32 free = 0;
  i32 maxSize = 0;

  explicit ZSet(i32 initialCapacity) : initialCapacity(initialCapacity) {
    if (initialCapacity < 1) {
      assertionFailed("assertion failed", "ZSet", lineInitialCapacity);
    }
    init();
  }
  ZSet(const ZSet&) = delete;
  ZSet& operator=(const ZSet&) = delete;
  ~ZSet() { freeArrays(); }

  // Empties the set with the smallest prime capacity not below
  // initialCapacity; releases the arrays of a previous use.
  void init() {
    const i32 newCapacity = smallestCapacityNotBelow(initialCapacity);
    if (newCapacity < 1) {
      assertionFailed("assertion failed", "ZMap", lineInitCapacity);
    }
    Arrays fresh(newCapacity);
    freeArrays();
    size = 0;
    capacity = newCapacity;
    computeLimits(capacity);
    adopt(fresh);
  }

  // free := the slots not in use; maxSize := min(capacity - 1, capacity * 6 / 10).
  void computeLimits(i32 tableCapacity) {
    if (tableCapacity < 1) {
      assertionFailed("assertion failed", "ZSet", lineComputeLimits);
    }
    free = tableCapacity - size;
    const i32 sixtyPercent = static_cast<i32>(static_cast<i64>(tableCapacity) * 6 / 10);
    maxSize = tableCapacity - 1 < sixtyPercent ? tableCapacity - 1 : sixtyPercent;
  }

  // The slot of the key, or -1. A set of 32-bit integers does not hold the
  // key 0: looking it up is a fatal error.
  i32 indexOf(const K& key) const {
    if constexpr (std::is_same_v<K, i32>) {
      if (key == 0) {
        assertionFailed("assertion failed", "ZSet", lineIndexOfZero);
      }
    }
    return zhashIndexOf(keys, states, capacity, key);
  }

  bool contains(const K& key) const { return indexOf(key) != -1; }

  i32 findSlot(const K& key) const { return zhashFindSlot(keys, states, capacity, key); }

  // Adds the key unless it is present already.
  void add(const K& key) {
    const i32 r = findSlot(key);
    const bool present = r < 0;
    const i32 s = present ? ~r : r;
    if (s < 0) {
      assertionFailed("assertion failed", "ZMap", lineSlotBelowZero);
    }
    if (s >= capacity) {
      assertionFailed("assertion failed", "ZMap", lineSlotAboveCapacity);
    }
    const u8 previousState = states[s];
    keys[s] = key;
    states[s] = zslotFull;
    if (!present) {
      if (previousState == zslotFree) {
        free--;
      }
      size++;
      if (size > maxSize || free == 0) {
        try {
          rehash(grownCapacity(capacity));
        } catch (...) {
          // Out of memory: take the entry out again, so that the table
          // keeps a free slot and every probe sequence still ends.
          states[s] = previousState;
          keys[s] = K();
          size--;
          if (previousState == zslotFree) {
            free++;
          }
          throw;
        }
        computeLimits(capacity);
      }
    }
  }

  // True when the key was there; its slot becomes a tombstone.
  bool remove(const K& key) {
    const i32 s = indexOf(key);
    if (s < 0) {
      return false;
    }
    keys[s] = K();
    states[s] = zslotRemoved;
    size--;
    return true;
  }

  // Rebuilds the set with the given capacity; size stays, the caller runs
  // computeLimits.
  void rehash(i32 newCapacity) {
    Arrays fresh(newCapacity);
    for (i32 i = capacity - 1; i >= 0; i--) {
      if (states[i] == zslotFull) {
        const i32 s = zhashFindSlot(fresh.keys, fresh.states, newCapacity, keys[i]);
        fresh.keys[s] = keys[i];
        fresh.states[s] = zslotFull;
      }
    }
    freeArrays();
    capacity = newCapacity;
    adopt(fresh);
  }

 private:
  // Assertion places of the set's checks. Initialisation and insertion
  // share their checks with the map and report its places.
  static constexpr i32 lineInitialCapacity = 174;
  static constexpr i32 lineIndexOfZero = 232;
  static constexpr i32 lineComputeLimits = 313;
  static constexpr i32 lineInitCapacity = 200;
  static constexpr i32 lineSlotBelowZero = 233;
  static constexpr i32 lineSlotAboveCapacity = 234;

  // New arrays for a capacity, owned until adopted: a failed allocation
  // leaves the set as it was.
  struct Arrays {
    K* keys = nullptr;
    u8* states = nullptr;
    explicit Arrays(i32 n) {
      try {
        keys = new K[n];
        states = new u8[n]();
      } catch (...) {
        release();
        throw;
      }
    }
    ~Arrays() { release(); }
    void release() {
      delete[] keys;
      delete[] states;
      keys = nullptr;
      states = nullptr;
    }
  };

  void adopt(Arrays& fresh) {
    keys = fresh.keys;
    states = fresh.states;
    fresh.keys = nullptr;
    fresh.states = nullptr;
  }

  void freeArrays() {
    delete[] keys;
    delete[] states;
    keys = nullptr;
    states = nullptr;
  }
};
