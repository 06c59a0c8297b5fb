/*
 * Keeps the outgoing references of each object, with start and count side by side in one array:
 * object 3 uses entries 6 and 7. A start of 0 or more is an index into the shared refs; a negative
 * one is the negated slot of an own array in extras. Counts must be set before references are
 * stored.
 */
#include "toolnatives/RefTable.h"

#include <cstdint>

#include "foundation/Fatal.h"
#include "foundation/AgentLog.h"

namespace {
constexpr i32 kLineTooLarge = 10;
constexpr i32 kLineBadIndex = 36;
constexpr i64 kMaxIndex = 0x7FFFFFFFLL;
}  // namespace

// 2n in 64 bits: a negative n (refused by the allocation) must not overflow.
static i32 offsetEntries(i32 n) {
  i64 entries = 2 * static_cast<i64>(n);
  return entries < INT32_MIN ? INT32_MIN : static_cast<i32>(entries);
}

i32 RefTable::checkSize(i32 n) {
  // The largest n accepted is 1073741822.
  if (2 * static_cast<i64>(n) + 2 >= kMaxIndex) {
    ZString message("RefTable is too large, size=");
    message.append(static_cast<long long>(n));
    fatalError(message, "RefTable.cpp", kLineTooLarge);
  }
  return n;
}

RefTable::RefTable(const ZString& name, i32 n)
    : offsets(name + "-sc", offsetEntries(checkSize(n))), starts(offsets), counts(offsets), total(0) {
  // Slot 0 stays unused, because -0 could not be told from start 0 in refs.
  extras.add(nullptr);
}

RefTable::~RefTable() {
  // Unfilled slots are null, so release must accept null.
  for (i32 i = 0; i < extras.size; i++) allocator.release(extras[i]);
}

void RefTable::setCount(i32 o, i32 count) {
  i64 at = 2 * static_cast<i64>(o);
  // Ranges follow call order: counts 3 and 4 give starts 0 and 3. The sum is 64-bit because it may
  // exceed i32.
  if (static_cast<i64>(total) + count <= kMaxIndex) {
    starts[at] = static_cast<u32>(total);
    counts[at + 1] = static_cast<u32>(count);
    total += count;
    return;
  }
  // Must precede the add, while size is still the new slot's index.
  starts[at] = static_cast<u32>(-extras.size);
  extras.add(nullptr);
  counts[at + 1] = static_cast<u32>(count);
  if (extras.size == 2) logMessage(ZString("with extraRefs"), nullptr);
}

void RefTable::refuseIndex(i32 o, i32 k) const {
  ZString message("RefTable::getRef: index ");
  message.append(static_cast<long long>(k));
  message.append(" outside the ");
  message.append(static_cast<long long>(getCount(o)));
  message.append(" references of node ");
  message.append(static_cast<long long>(o));
  fatalError(message, "RefTable.cpp", kLineBadIndex);
}

void RefTable::setExtraRef(i32 o, i32 slot, i32 value, i32 k) {
  u32* own = extras[slot];
  if (own == nullptr) {
    // The size comes from the stored count.
    own = allocator.allocate(getCount(o));
    extras[slot] = own;
  }
  own[k] = static_cast<u32>(value);
}

void RefTable::setNewRefCount(i32 o, i32 count) {
  i64 at = 2 * static_cast<i64>(o);
  i32 start = static_cast<i32>(starts[at]);
  if (start < 0) {
    allocator.release(extras[-start]);
    extras[-start] = nullptr;
  } else {
    // Moves the object to its own array; its old range in refs stays unused, and total is
    // unchanged.
    starts[at] = static_cast<u32>(-extras.size);
    extras.add(nullptr);
  }
  counts[at + 1] = static_cast<u32>(count);
}

void RefTable::getRefs(i32 o, RefCursor& cursor) {
  i64 at = 2 * static_cast<i64>(o);
  i32 count = static_cast<i32>(counts[at + 1]);
  i32 start = static_cast<i32>(starts[at]);
  cursor.positionInChunk = BigIntArray64::kChunkSize;
  cursor.chunk = nullptr;
  cursor.extra = nullptr;
  cursor.array = &refs;
  cursor.position = 0;
  cursor.end = 0;
  if (count == 0) return;
  if (start < 0) {
    u32* own = extras[-start];
    // Nothing stored yet, so the cursor stays empty despite the count.
    if (own == nullptr) return;
    cursor.array = nullptr;
    cursor.end = count;
    cursor.extra = own;
    return;
  }
  cursor.position = start;
  cursor.end = start + count;
}
