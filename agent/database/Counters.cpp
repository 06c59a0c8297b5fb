// The counter chunks of call and object counting, the allocation points,
// and the folds of the stripes into the count tables.
#include <memory>

#include "database/CountingSupport.h"
#include "database/DB.h"
#include "foundation/Fatal.h"
#include "foundation/ZMap.h"
#include "state/JavaGlobals.h"
#include "state/Options.h"

// Entry k of such a vector covers ids k * 4096 to k * 4096 + 4095 and stays null until one of them
// is used. The vector holds pointers, so growing it does not move a chunk, and counter addresses
// already given out remain valid.
ZVector<long long*>& callCounters = *new ZVector<long long*>();
ZVector<long long*>& allocObjectCounters = *new ZVector<long long*>();
// Id 0 of its own chunk is the counter of bodyAllocationCounter.
ZVector<long long*>& bodyAllocationCounters = *new ZVector<long long*>();

namespace {

const char* const kUnit = "CountingSupport";
constexpr i32 kChunkIds = 4096;
constexpr i32 kChunkShift = 12;

// (site << 32) | class name id -> "alloc_point" index.
ZMap<long long, i32>& allocPoints() {
  static ZMap<long long, i32>& points = *new ZMap<long long, i32>(1000);
  return points;
}

// Sets each record's total to the sum of its counter over all stripes; it replaces the total, so
// folding twice counts nothing double. With 4 stripes, id 5000 lies in chunk 1 at offset 904, and
// its sum is taken from offsets 904, 5000, 9096 and 13192. Threads may go on counting meanwhile:
// an increment missed by these relaxed loads is picked up by the next fold.
template <class Table>
void fold(Table* table, ZVector<long long*>& counters) {
  if (!unsafeCreated) {
    return;
  }
  DB* db = requireDb(kUnit, 62);
  const i32 stripes = counterStripeCount();
  std::unique_ptr<i64[]> sum(new i64[kChunkIds]);
  for (i32 k = 0; k < counters.size; k++) {
    const long long* chunk = counters[k];
    if (chunk == nullptr) {
      continue;
    }
    for (i32 j = 0; j < kChunkIds; j++) {
      sum[j] = __atomic_load_n(&chunk[j], __ATOMIC_RELAXED);
    }
    for (i32 e = kChunkIds; e < stripes * kChunkIds; e++) {
      sum[e & (kChunkIds - 1)] += __atomic_load_n(&chunk[e], __ATOMIC_RELAXED);
    }
    for (i32 j = 0; j < kChunkIds; j++) {
      const i32 id = k * kChunkIds + j;
      auto* r = table->records.get(id, false);
      // Ids never counted get no record. An existing record is stamped only when its total
      // changed.
      if (r == nullptr && sum[j] == 0) {
        continue;
      }
      r = table->record(id, true);
      if (r->total != sum[j]) {
        r->total = sum[j];
        r->stamp = db->generation;
      }
    }
  }
}

// Moves base up to total, so that total minus base is what was counted since. With total 120, base
// becomes 120; after 30 more counts and a fold, total is 150 and the difference 30.
template <class Table>
void rebase(Table* table) {
  DB* db = requireDb(kUnit, 114);
  table->forEachRecord([&](i32, auto& r) {
    if (r.base != r.total) {
      r.base = r.total;
      r.stamp = db->generation;
    }
  });
}

}  // namespace

// Fixed at the first call, because chunks are allocated and walked by this number; a later change
// would send the folds past the end of existing chunks.
i32 counterStripeCount() {
  static const i32 stripes = ourOptions.hasInternalOption("_cf4") ? 4 : 8;
  return stripes;
}

// Returns the counter's address in the first stripe; those of the other stripes follow at
// distances of 4096 counters. Missing chunks are created zeroed. No lock is taken here, though the
// vector may grow.
long long* counterAddress(i32 id, ZVector<long long*>& chunks) {
  const i32 c = id >> kChunkShift;
  while (chunks.size <= c) {
    chunks.add(nullptr);
  }
  long long*& chunk = chunks[c];  // a negative c fails the vector's index check
  if (chunk == nullptr) {
    chunk = new long long[static_cast<size_t>(counterStripeCount()) * kChunkIds]();
  }
  return chunk + (id & (kChunkIds - 1));
}

long long* bodyAllocationCounter() { return counterAddress(0, bodyAllocationCounters); }

i64 bodyAllocationCount() {
  if (bodyAllocationCounters.size == 0) {
    return 0;
  }
  const long long* chunk = bodyAllocationCounters[0];
  i64 sum = 0;
  for (i32 s = 0; s < counterStripeCount(); s++) {
    sum += __atomic_load_n(&chunk[s * kChunkIds], __ATOMIC_RELAXED);
  }
  return sum;
}

// Both halves of the key are cast to unsigned first, since a negative class name id would
// otherwise sign-extend over the site. Site 3 with name id 7 gives 0x300000007.
i32 allocPointIndex(i32 site, i32 classNameId) {
  const long long key =
      static_cast<long long>((static_cast<u64>(static_cast<u32>(site)) << 32) | static_cast<u32>(classNameId));
  ZMap<long long, i32>& points = allocPoints();
  const i32 slot = points.indexOf(key);
  if (slot != -1 && points.values[slot] != 0) {
    return points.values[slot];
  }
  DB* db = requireDb(kUnit, 181);
  const i32 index = db->allocPointTable->ids.allocate();
  AllocPointRecord* r = db->allocPointTable->record(index, true);
  r->siteId = site;
  r->classNameId = classNameId;
  r->stamp = db->generation;
  points.put(key, index);
  return index;
}

void foldCallCounters(ScopedLock&, CallCountTable* table, ZVector<long long*>& counters) { fold(table, counters); }

void foldAllocObjectCounters(ScopedLock&, AllocObjectCountTable* table, ZVector<long long*>& counters) {
  fold(table, counters);
}

void rebaseCounterRecords(ScopedLock&, CallCountTable* table) { rebase(table); }
void rebaseCounterRecords(ScopedLock&, AllocObjectCountTable* table) { rebase(table); }

// The fold must come before the rebase: counts still sitting only in the stripes would otherwise
// appear after it as new ones.
void rebaseCallCounts(ScopedLock& lock) {
  DB* db = requireDb(kUnit, 52);
  foldCallCounters(lock, db->callCountTable, callCounters);
  rebaseCounterRecords(lock, db->callCountTable);
}

void rebaseAllocObjectCounts(ScopedLock& lock) {
  DB* db = requireDb(kUnit, 74);
  foldAllocObjectCounters(lock, db->allocObjectCountTable, allocObjectCounters);
  rebaseCounterRecords(lock, db->allocObjectCountTable);
}
