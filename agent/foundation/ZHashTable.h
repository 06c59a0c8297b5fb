#pragma once

#include <type_traits>
#include <utility>

#include "foundation/Fatal.h"
#include "foundation/PrimeCapacities.h"
#include "foundation/Types.h"
#include "foundation/ZHash.h"

// The table under ZMap (V: the value type) and ZSet (V = void): capacities,
// limits, insertion with growth, tombstones and rebuilds, kept in one place
// so that map and set cannot drift apart. Keys, values and states are flat
// arrays; a set has no value array.

// The value column: an array for a map, nothing for a set.
template <class V>
struct ZHashValues {
  V* values = nullptr;
};
template <>
struct ZHashValues<void> {};

template <class K, class V>
class ZHashTable : public ZHashValues<V> {
  static constexpr bool hasValues = !std::is_void_v<V>;

 public:
  i32 initialCapacity;
  i32 capacity = 0;
  K* keys = nullptr;
  u8* states = nullptr;
  i32 size = 0;
  i32 free = 0;
  i32 maxSize = 0;

  ZHashTable(const ZHashTable&) = delete;
  ZHashTable& operator=(const ZHashTable&) = delete;

  // Empties the table and gives it the smallest prime capacity not below
  // initialCapacity (3 for anything up to 3). Releases the arrays of a
  // previous use, so it also serves to clear a table.
  void init() {
    const i32 newCapacity = smallestCapacityNotBelow(initialCapacity);
    if (newCapacity < 1) {
      assertionFailed("assertion failed", "ZMap", lineInitCapacity);
    }
    Arrays fresh(newCapacity);
    size = 0;
    capacity = newCapacity;
    computeLimits(capacity);
    swapArrays(fresh);
  }

  // free := the slots not in use; maxSize := min(capacity - 1, capacity * 6 / 10).
  void computeLimits(i32 tableCapacity) {
    if (tableCapacity < 1) {
      assertionFailed("assertion failed", hasValues ? "ZMap" : "ZSet", lineComputeLimits);
    }
    free = tableCapacity - size;
    const i32 sixtyPercent = static_cast<i32>(static_cast<i64>(tableCapacity) * 6 / 10);
    maxSize = tableCapacity - 1 < sixtyPercent ? tableCapacity - 1 : sixtyPercent;
  }

  i32 findSlot(const K& key) const { return zhashFindSlot(keys, states, capacity, key); }

  // Rebuilds the table with the given capacity; size stays, the caller runs
  // computeLimits.
  void rehash(i32 newCapacity) {
    Arrays fresh(newCapacity);
    for (i32 i = capacity - 1; i >= 0; i--) {
      if (states[i] == zslotFull) {
        const i32 s = zhashFindSlot(fresh.keys, fresh.states, newCapacity, keys[i]);
        fresh.keys[s] = keys[i];
        if constexpr (hasValues) {
          fresh.values[s] = this->values[i];
        }
        fresh.states[s] = zslotFull;
      }
    }
    capacity = newCapacity;
    swapArrays(fresh);
  }

 protected:
  explicit ZHashTable(i32 initialCapacity) : initialCapacity(initialCapacity) {}
  ~ZHashTable() { freeArrays(); }

  // Stores the key (storeValue(slot) writes its value) and grows the table
  // when a new entry makes it too full.
  template <class StoreValue>
  void insert(const K& key, StoreValue storeValue) {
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
    storeValue(s);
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

  // Turns a full slot into a tombstone.
  void removeAt(i32 s) {
    keys[s] = K();
    if constexpr (hasValues) {
      this->values[s] = V();
    }
    states[s] = zslotRemoved;
    size--;
  }

  void freeArrays() {
    Arrays none;
    swapArrays(none);
  }

 private:
  // Assertion places. A set reports the map's places for initialisation
  // and insertion, and its own for computeLimits.
  static constexpr i32 lineInitCapacity = 200;
  static constexpr i32 lineSlotBelowZero = 233;
  static constexpr i32 lineSlotAboveCapacity = 234;
  static constexpr i32 lineComputeLimits = hasValues ? 334 : 313;

  // New arrays for a capacity, owned until swapped in: a failed allocation
  // leaves the table as it was, and the arrays swapped out are freed with
  // this object.
  struct Arrays : ZHashValues<V> {
    K* keys = nullptr;
    u8* states = nullptr;
    Arrays() = default;
    explicit Arrays(i32 n) {
      try {
        keys = new K[n];
        if constexpr (hasValues) {
          this->values = new V[n];
        }
        states = new u8[n]();
      } catch (...) {
        release();
        throw;
      }
    }
    ~Arrays() { release(); }
    void release() {
      delete[] keys;
      if constexpr (hasValues) {
        delete[] this->values;
        this->values = nullptr;
      }
      delete[] states;
      keys = nullptr;
      states = nullptr;
    }
  };

  void swapArrays(Arrays& other) {
    std::swap(keys, other.keys);
    std::swap(states, other.states);
    if constexpr (hasValues) {
      std::swap(this->values, other.values);
    }
  }
};
