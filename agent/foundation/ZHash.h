#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "foundation/Types.h"

// Keys, slot states and the probe sequence shared by ZMap and ZSet.
//
// Tables use open addressing with double hashing over a prime capacity c:
// the home slot of a hash h is h % c, the step is h % (c - 2) + 1 and each
// next slot is the previous one minus the step (plus c when negative).
// Because c is prime and the step lies in [1, c - 2], the sequence visits
// every slot.

// Slot states: one byte per slot.
constexpr u8 zslotFree = 0;     // never used since the table was (re)built
constexpr u8 zslotFull = 1;
constexpr u8 zslotRemoved = 2;  // tombstone left by remove

// h := 31 * h + c over the bytes taken as signed 8-bit values, in 32 bits.
inline i32 textHash(const char* bytes, i32 length) {
  u32 h = 0;
  for (i32 i = 0; i < length; i++) {
    h = 31u * h + static_cast<u32>(static_cast<i32>(static_cast<i8>(bytes[i])));
  }
  return static_cast<i32>(h);
}

// Hash (never negative) and equality of a key type. Key records provide
// `i32 hashCode() const` (the table takes it & 0x7FFFFFFF) and operator==.
template <class K>
struct ZKeyTraits {
  static i32 hash(const K& key) { return key.hashCode() & 0x7FFFFFFF; }
  static bool equal(const K& a, const K& b) { return a == b; }
};

template <class K>
  requires std::is_integral_v<K> || std::is_enum_v<K>
struct ZKeyTraits<K> {
  static i32 hash(K key) {
    if constexpr (sizeof(K) <= 4) {
      return static_cast<i32>(key) & 0x7FFFFFFF;
    } else {
      const u64 k = static_cast<u64>(key);
      return static_cast<i32>(static_cast<u32>(k ^ (k >> 32))) & 0x7FFFFFFF;
    }
  }
  static bool equal(K a, K b) { return a == b; }
};

// Pointers and handles: the address as a 64-bit value. The table stores
// the pointer; it owns nothing it points to.
template <class T>
struct ZKeyTraits<T*> {
  static i32 hash(T* key) {
    const u64 k = static_cast<u64>(reinterpret_cast<std::uintptr_t>(key));
    return static_cast<i32>(static_cast<u32>(k ^ (k >> 32))) & 0x7FFFFFFF;
  }
  static bool equal(T* a, T* b) { return a == b; }
};

// Zero-terminated texts: hashed and compared by content. The key pointer is
// stored, not copied; a null text hashes to 0 and equals only null.
struct ZTextKeyTraits {
  static i32 hash(const char* key) {
    if (key == nullptr) {
      return 0;
    }
    return textHash(key, static_cast<i32>(std::strlen(key))) & 0x7FFFFFFF;
  }
  static bool equal(const char* a, const char* b) {
    if (a == nullptr || b == nullptr) {
      return a == b;
    }
    return std::strcmp(a, b) == 0;
  }
};
template <>
struct ZKeyTraits<const char*> : ZTextKeyTraits {};
template <>
struct ZKeyTraits<char*> : ZTextKeyTraits {};

// The slot of a full entry with that key, or -1. Removed slots are passed
// over; a free slot ends the search.
template <class K>
i32 zhashIndexOf(const K* keys, const u8* states, i32 capacity, const K& key) {
  using Traits = ZKeyTraits<K>;
  const i32 h = Traits::hash(key);
  i32 s = h % capacity;
  if (states[s] == zslotFree) {
    return -1;
  }
  if (states[s] == zslotFull && Traits::equal(keys[s], key)) {
    return s;
  }
  const i32 step = h % (capacity - 2) + 1;
  for (;;) {
    s -= step;
    if (s < 0) {
      s += capacity;
    }
    if (states[s] == zslotFree) {
      return -1;
    }
    if (states[s] == zslotFull && Traits::equal(keys[s], key)) {
      return s;
    }
  }
}

// The insertion slot for a key: the bitwise complement of its slot (a
// negative number) when the key is present, else the slot to store it in,
// which is the first removed slot met after the home slot, if any.
template <class K>
i32 zhashFindSlot(const K* keys, const u8* states, i32 capacity, const K& key) {
  using Traits = ZKeyTraits<K>;
  const i32 h = Traits::hash(key);
  i32 s = h % capacity;
  if (states[s] == zslotFree) {
    return s;
  }
  if (states[s] == zslotFull && Traits::equal(keys[s], key)) {
    return ~s;
  }
  const i32 step = h % (capacity - 2) + 1;
  do {
    s -= step;
    if (s < 0) {
      s += capacity;
    }
  } while (states[s] == zslotFull && !Traits::equal(keys[s], key));
  if (states[s] == zslotFull) {
    return ~s;
  }
  if (states[s] == zslotFree) {
    return s;
  }
  const i32 removed = s;
  while (states[s] != zslotFree && !(states[s] == zslotFull && Traits::equal(keys[s], key))) {
    s -= step;
    if (s < 0) {
      s += capacity;
    }
  }
  return states[s] == zslotFull ? ~s : removed;
}
