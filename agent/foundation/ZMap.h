#pragma once

#include "foundation/Fatal.h"
#include "foundation/PrimeCapacities.h"
#include "foundation/Types.h"
#include "foundation/ZHash.h"

// Open-addressing hash map with double hashing over prime capacities and one
// state byte per slot (ZHash.h). Keys, values and states are three flat
// arrays; removal leaves a tombstone, which only a rebuild by growth drops.
// The table grows when an insertion makes size exceed maxSize (the smaller
// of capacity - 1 and 60 % of the capacity) or uses up the last free slot.
//
// Owners look a key up with indexOf (slot or -1) and read values[slot], and
// iterate over the slots 0 .. capacity - 1 whose state is zslotFull. The
// map owns its arrays, never what pointer keys or values point to (see
// deleteValuesAndFree). It takes no lock.
template <class K, class V>
class ZMap {
 public:
  i32 initialCapacity;
  i32 capacity = 0;
  K* keys = nullptr;
  V* values = nullptr;
  u8* states = nullptr;
  i32 size = 0;
  i32 free = 0;
  i32 maxSize = 0;

  explicit ZMap(i32 initialCapacity) : initialCapacity(initialCapacity) { init(); }
  ZMap(const ZMap&) = delete;
  ZMap& operator=(const ZMap&) = delete;
  ~ZMap() { freeArrays(); }

  // Empties the table and gives it the smallest prime capacity not below
  // initialCapacity (3 for anything up to 3). Releases the arrays of a
  // previous use, so it also serves to clear a table.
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
      assertionFailed("assertion failed", "ZMap", lineComputeLimits);
    }
    free = tableCapacity - size;
    const i32 sixtyPercent = static_cast<i32>(static_cast<i64>(tableCapacity) * 6 / 10);
    maxSize = tableCapacity - 1 < sixtyPercent ? tableCapacity - 1 : sixtyPercent;
  }

  i32 indexOf(const K& key) const { return zhashIndexOf(keys, states, capacity, key); }

  i32 findSlot(const K& key) const { return zhashFindSlot(keys, states, capacity, key); }

  // Stores the value under the key, replacing the value of a present key.
  void put(const K& key, const V& value) {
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
    values[s] = value;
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

  // The value that was stored under the key, or a zero value when the key
  // is absent (then nothing changes).
  V remove(const K& key) {
    const i32 s = indexOf(key);
    if (s < 0) {
      return V();
    }
    V previous = values[s];
    keys[s] = K();
    values[s] = V();
    states[s] = zslotRemoved;
    size--;
    return previous;
  }

  // Rebuilds the table with the given capacity; size stays, the caller runs
  // computeLimits.
  void rehash(i32 newCapacity) {
    Arrays fresh(newCapacity);
    for (i32 i = capacity - 1; i >= 0; i--) {
      if (states[i] == zslotFull) {
        const i32 s = zhashFindSlot(fresh.keys, fresh.states, newCapacity, keys[i]);
        fresh.keys[s] = keys[i];
        fresh.values[s] = values[i];
        fresh.states[s] = zslotFull;
      }
    }
    freeArrays();
    capacity = newCapacity;
    adopt(fresh);
  }

  // For maps that own their (pointer) values: deletes the value of every
  // full slot in ascending slot order, null values skipped, then frees the
  // arrays. The map is empty afterwards; init() makes it usable again.
  void deleteValuesAndFree() {
    for (i32 i = 0; i < capacity; i++) {
      if (states[i] == zslotFull) {
        delete values[i];
      }
    }
    freeArrays();
    capacity = 0;
    size = 0;
    free = 0;
    maxSize = 0;
  }

 private:
  // Assertion places of the map's checks.
  static constexpr i32 lineInitCapacity = 200;
  static constexpr i32 lineSlotBelowZero = 233;
  static constexpr i32 lineSlotAboveCapacity = 234;
  static constexpr i32 lineComputeLimits = 334;

  // New arrays for a capacity, owned until adopted: a failed allocation
  // leaves the table as it was.
  struct Arrays {
    K* keys = nullptr;
    V* values = nullptr;
    u8* states = nullptr;
    explicit Arrays(i32 n) {
      try {
        keys = new K[n];
        values = new V[n];
        states = new u8[n]();
      } catch (...) {
        release();
        throw;
      }
    }
    ~Arrays() { release(); }
    void release() {
      delete[] keys;
      delete[] values;
      delete[] states;
      keys = nullptr;
      values = nullptr;
      states = nullptr;
    }
  };

  void adopt(Arrays& fresh) {
    keys = fresh.keys;
    values = fresh.values;
    states = fresh.states;
    fresh.keys = nullptr;
    fresh.values = nullptr;
    fresh.states = nullptr;
  }

  void freeArrays() {
    delete[] keys;
    delete[] values;
    delete[] states;
    keys = nullptr;
    values = nullptr;
    states = nullptr;
  }
};
