#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>

#include "foundation/Fatal.h"
#include "foundation/Types.h"

// Records addressed by a non-negative index, kept in chunks of 256 records
// that are allocated on first use. The chunk table grows on demand, but a
// record never moves once its chunk exists, so a pointer to a record stays
// valid while other records are created.
//
// A record exists when its first 32-bit field (the stamp of a database
// record, or the value itself for ZIntChunkMap<i32>) differs from that of
// emptyValue; new chunks are filled with copies of emptyValue. The store
// owns its chunks and destroys their records with them. It takes no lock.
template <class T>
class ZIntChunkMap {
  static_assert(sizeof(T) >= sizeof(i32), "records begin with a 32-bit stamp");

 public:
  static constexpr i32 chunkShift = 8;
  static constexpr i32 chunkSize = 1 << chunkShift;
  static constexpr i32 slotMask = chunkSize - 1;

  T** chunks = nullptr;
  i32 capacity = 0;    // chunkCount * 256: the index range the table covers
  i32 chunkCount = 0;  // entries of the chunk table
  T emptyValue;

  // Entries with a value other than emptyValue in ascending key order.
  class Iterator {
   public:
    i32 slot = 0;
    i32 chunk = 0;
    ZIntChunkMap* map;
    i64 key = 0;
    T* value = nullptr;

    explicit Iterator(ZIntChunkMap& map) : map(&map) {}

    bool next() {
      while (chunk < map->chunkCount) {
        T* records = map->chunks[chunk];
        if (records != nullptr) {
          while (slot < chunkSize) {
            const i32 s = slot++;
            if (map->exists(records[s])) {
              key = static_cast<i64>(chunk) * chunkSize + s;
              value = &records[s];
              return true;
            }
          }
        }
        chunk++;
        slot = 0;
      }
      return false;
    }
  };

  // The table covers capacity / 256 + 1 chunks (1024 gives 5 chunks and a
  // capacity of 1280); no chunk is allocated yet.
  ZIntChunkMap(i32 capacity, const T& emptyValue) : emptyValue(emptyValue) {
    if (capacity < 1) {
      assertionFailed("assertion failed", "ZIntChunkMap", lineCapacity);
    }
    emptyStamp = stampOf(this->emptyValue);
    const i32 count = capacity / chunkSize + 1;
    chunks = new T*[count]();
    setChunkCount(count);
  }
  ZIntChunkMap(const ZIntChunkMap&) = delete;
  ZIntChunkMap& operator=(const ZIntChunkMap&) = delete;

  ~ZIntChunkMap() {
    clear();
    delete[] chunks;
  }

  // The record at index, or null. Without create: null for an index beyond
  // the table, in a missing chunk or whose record does not exist. With
  // create the table and the chunk are made as needed and the record is
  // returned even when it does not exist yet (the caller stamps it).
  // The index must not be negative.
  T* get(i32 index, bool create) {
    const i32 c = index >> chunkShift;
    if (c >= chunkCount) {
      if (!create) {
        return nullptr;
      }
      growTable(static_cast<i64>(c) + 1);
    }
    T* records = chunks[c];
    if (records != nullptr) {
      T* record = &records[index & slotMask];
      return create || exists(*record) ? record : nullptr;
    }
    if (!create) {
      return nullptr;
    }
    records = newChunk();
    chunks[c] = records;
    return &records[index & slotMask];
  }

  // Integer maps only: stores value at key. A key beyond the table grows it
  // to ((key * 3) / 2 >> 8) + 1 chunks, unless the value is the empty one,
  // which such a key already yields.
  void put(i32 key, i32 value)
    requires std::is_same_v<T, i32>
  {
    if (key >= capacity) {
      if (value == emptyValue) {
        return;
      }
      growTable((static_cast<i64>(key) * 3 / 2 >> chunkShift) + 1);
    }
    const i32 c = key >> chunkShift;
    if (chunks[c] == nullptr) {
      chunks[c] = newChunk();
    }
    chunks[c][key & slotMask] = value;
  }

  // Integer maps only: the value stored at key, else emptyValue.
  i32 lookup(i32 key) const
    requires std::is_same_v<T, i32>
  {
    const i32 c = key >> chunkShift;
    if (key >= 0 && c < chunkCount && chunks[c] != nullptr) {
      return chunks[c][key & slotMask];
    }
    return emptyValue;
  }

  // Frees every chunk (destroying its records); the table, capacity and
  // emptyValue stay.
  void clear() {
    for (i32 c = 0; c < chunkCount; c++) {
      delete[] chunks[c];
      chunks[c] = nullptr;
    }
  }

  bool exists(const T& record) const { return stampOf(record) != emptyStamp; }

 private:
  static constexpr i32 lineCapacity = 18;
  // The largest table: its last chunk holds index 2147483647.
  static constexpr i64 maxChunkCount = (static_cast<i64>(INT32_MAX) >> chunkShift) + 1;

  i32 emptyStamp = 0;

  static i32 stampOf(const T& record) {
    i32 stamp;
    std::memcpy(&stamp, reinterpret_cast<const unsigned char*>(&record), sizeof stamp);
    return stamp;
  }

  void setChunkCount(i32 count) {
    chunkCount = count;
    const i64 covered = static_cast<i64>(count) * chunkSize;
    capacity = covered > INT32_MAX ? INT32_MAX : static_cast<i32>(covered);
  }

  // Grows the table to exactly n entries (never shrinks); records stay.
  void growTable(i64 n) {
    if (n > maxChunkCount) {
      n = maxChunkCount;
    }
    if (n <= chunkCount) {
      return;
    }
    const i32 count = static_cast<i32>(n);
    T** table = new T*[count]();
    for (i32 c = 0; c < chunkCount; c++) {
      table[c] = chunks[c];
    }
    delete[] chunks;
    chunks = table;
    setChunkCount(count);
  }

  T* newChunk() const {
    std::unique_ptr<T[]> records(new T[chunkSize]);
    for (i32 i = 0; i < chunkSize; i++) {
      records[i] = emptyValue;
    }
    return records.release();
  }
};
