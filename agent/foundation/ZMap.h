#pragma once

#include "foundation/Types.h"
#include "foundation/ZHash.h"
#include "foundation/ZHashTable.h"

// Open-addressing hash map with double hashing over prime capacities and one
// state byte per slot (ZHash.h). Keys, values and states are three flat
// arrays; removal leaves a tombstone, which only a rebuild by growth drops.
// The table grows when an insertion makes size exceed maxSize (the smaller
// of capacity - 1 and 60 % of the capacity) or uses up the last free slot
// (ZHashTable.h).
//
// Owners look a key up with indexOf (slot or -1) and read values[slot], and
// iterate over the slots 0 .. capacity - 1 whose state is zslotFull. The
// map owns its arrays, never what pointer keys or values point to (see
// deleteValuesAndFree). It takes no lock.
template <class K, class V>
class ZMap : public ZHashTable<K, V> {
 public:
  explicit ZMap(i32 initialCapacity) : ZHashTable<K, V>(initialCapacity) { this->init(); }

  i32 indexOf(const K& key) const { return zhashIndexOf(this->keys, this->states, this->capacity, key); }

  // Stores the value under the key, replacing the value of a present key.
  void put(const K& key, const V& value) {
    this->insert(key, [&](i32 s) { this->values[s] = value; });
  }

  // The value that was stored under the key, or a zero value when the key
  // is absent (then nothing changes).
  V remove(const K& key) {
    const i32 s = indexOf(key);
    if (s < 0) {
      return V();
    }
    V previous = this->values[s];
    this->removeAt(s);
    return previous;
  }

  // For maps that own their (pointer) values: deletes the value of every
  // full slot in ascending slot order, null values skipped, then frees the
  // arrays. The map is empty afterwards; init() makes it usable again.
  void deleteValuesAndFree() {
    for (i32 i = 0; i < this->capacity; i++) {
      if (this->states[i] == zslotFull) {
        delete this->values[i];
      }
    }
    this->freeArrays();
    this->capacity = 0;
    this->size = 0;
    this->free = 0;
    this->maxSize = 0;
  }
};
