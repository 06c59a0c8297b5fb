#pragma once

#include <type_traits>

#include "foundation/Fatal.h"
#include "foundation/Types.h"
#include "foundation/ZHash.h"
#include "foundation/ZHashTable.h"

// Open-addressing hash set: ZMap without the values (same capacities, probe
// sequence, growth and tombstones: ZHashTable.h). Owners iterate over the
// slots 0 .. capacity - 1 whose state is zslotFull; that slot order is the
// set's iteration order. It takes no lock.
template <class K>
class ZSet : public ZHashTable<K, void> {
 public:
  explicit ZSet(i32 initialCapacity) : ZHashTable<K, void>(initialCapacity) {
    if (initialCapacity < 1) {
      assertionFailed("assertion failed", "ZSet", lineInitialCapacity);
    }
    this->init();
  }

  // The slot of the key, or -1. A set of 32-bit integers does not hold the
  // key 0: looking it up is a fatal error.
  i32 indexOf(const K& key) const {
    if constexpr (std::is_same_v<K, i32>) {
      if (key == 0) {
        assertionFailed("assertion failed", "ZSet", lineIndexOfZero);
      }
    }
    return zhashIndexOf(this->keys, this->states, this->capacity, key);
  }

  bool contains(const K& key) const { return indexOf(key) != -1; }

  // Adds the key unless it is present already.
  void add(const K& key) {
    this->insert(key, [](i32) {});
  }

  // True when the key was there; its slot becomes a tombstone.
  bool remove(const K& key) {
    const i32 s = indexOf(key);
    if (s < 0) {
      return false;
    }
    this->removeAt(s);
    return true;
  }

 private:
  // Assertion places of the set's own checks.
  static constexpr i32 lineInitialCapacity = 174;
  static constexpr i32 lineIndexOfZero = 232;
};
