#pragma once

#include "foundation/Types.h"
#include "foundation/ZString.h"
#include "foundation/ZVector.h"
#include "toolnatives/BigIntArray.h"
#include "toolnatives/BigIntArray64.h"
#include "toolnatives/ZAllocator.h"

// One pass over one node's reference list.
struct RefCursor {
  BigIntArray64* array;
  i32 position;
  i32 end;
  u32* chunk;
  i32 positionInChunk;
  u32* extra;

  // Steps to the next entry; false at the end of the list. Entries of chunks
  // that were never written are null references: they are passed over.
  bool next(u32& value) {
    while (position < end) {
      if (extra != nullptr) {
        value = extra[position++];
        return true;
      }
      if (positionInChunk >= BigIntArray64::kChunkSize) {
        positionInChunk = position & BigIntArray64::kChunkMask;
        chunk = array->getChunk(position, false);
      }
      position++;
      if (chunk == nullptr) {
        positionInChunk++;
        continue;
      }
      value = chunk[positionInChunk++];
      return true;
    }
    return false;
  }
};

// Outgoing references of nodes 1..N-1: a declared count and that many 32-bit
// node numbers per node (0 = null). The lists lie back to back in one chunked
// array in declaration order; a list that no longer fits it, or that is
// declared again through setNewRefCount, gets an array of its own.
class RefTable {
 public:
  RefTable(const ZString& name, i32 n);
  ~RefTable();
  RefTable(const RefTable&) = delete;
  RefTable& operator=(const RefTable&) = delete;

  // Refuses (fatally) a table too large for its 32-bit offsets.
  static i32 checkSize(i32 n);

  void setCount(i32 o, i32 count);
  i32 getCount(i32 o) const { return static_cast<i32>(counts[2 * static_cast<i64>(o) + 1]); }

  // Reference k of node o; k outside 0..count-1 is refused (fatal), as
  // the entry there would belong to another node's list.
  i32 getRef(i32 o, i32 k) {
    if (static_cast<u32>(k) >= static_cast<u32>(getCount(o))) refuseIndex(o, k);
    i32 start = static_cast<i32>(starts[2 * static_cast<i64>(o)]);
    if (start >= 0) return static_cast<i32>(refs.get(start + k));
    u32* own = extras[-start];
    return own == nullptr ? 0 : static_cast<i32>(own[k]);
  }

  void setRef(i32 o, i32 value, i32 k) {
    i32 start = static_cast<i32>(starts[2 * static_cast<i64>(o)]);
    if (start >= 0) {
      refs.set(start + k, static_cast<u32>(value));
      return;
    }
    setExtraRef(o, -start, value, k);
  }

  // The entries of node o's list when they lie in-line within one existing
  // chunk (count set to the list's length), else null. For read-ahead.
  const u32* inlineEntries(i32 o, i32& count) {
    i64 at = 2 * static_cast<i64>(o);
    i32 start = static_cast<i32>(starts[at]);
    count = static_cast<i32>(counts[at + 1]);
    if (start < 0 || count <= 0) return nullptr;
    i32 offset = start & BigIntArray64::kChunkMask;
    if (offset + static_cast<i64>(count) > BigIntArray64::kChunkSize) return nullptr;
    i32 c = start >> BigIntArray64::kChunkShift;
    if (c >= refs.chunks.size) return nullptr;
    u32* chunk = refs.chunks.data[c];
    return chunk == nullptr ? nullptr : chunk + offset;
  }

  void setNewRefCount(i32 o, i32 count);
  void getRefs(i32 o, RefCursor& cursor);

  i32 nodeCount() const { return offsets.size / 2; }
  i32 totalInline() const { return total; }

  BigIntArray offsets;
  BigIntArray64 refs;
  ZVector<u32*> extras;
  ZAllocator allocator;
  BigIntArray& starts;
  BigIntArray& counts;
  i32 total;

 private:
  void setExtraRef(i32 o, i32 slot, i32 value, i32 k);
  [[noreturn]] void refuseIndex(i32 o, i32 k) const;
};
