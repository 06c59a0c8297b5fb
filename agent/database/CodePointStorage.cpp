#include "database/CodePointStorage.h"

#include "database/DB.h"
#include "foundation/Fatal.h"

ZMap<long long, i32>& codePoints = *new ZMap<long long, i32>(1000);

u32 codePointOf(i32 methodId, i32 line) {
  const u32 packed = packedCodePoint(methodId, line);
  return packed != 0 ? packed : newCodePoint(methodId, line);
}

u32 newCodePoint(i32 methodId, i32 line) {
  const long long key =
      static_cast<long long>((static_cast<u64>(static_cast<u32>(line)) << 32) | static_cast<u32>(methodId));
  const i32 slot = codePoints.indexOf(key);
  // A stored key has its top bit set, so 0 can only mean absent.
  if (slot != -1 && codePoints.values[slot] != 0) {
    return static_cast<u32>(codePoints.values[slot]);
  }
  DB* db = ourDb;
  if (db == nullptr) {
    assertionFailed("db is NULL", "CodePointStorage", 25);
  }
  const i32 i = db->codePointTable->ids.allocate();
  CodePointRecord* r = db->codePointTable->record(i, true);
  r->methodId = methodId;
  r->line = line;
  r->stamp = db->generation;
  const i32 value = static_cast<i32>(static_cast<u32>(i) | 0x80000000u);
  codePoints.put(key, value);
  return static_cast<u32>(value);
}
