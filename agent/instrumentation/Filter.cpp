/*
 * Recomputes the flag bits 0x4 and 0x700 of a method record from the all-methods switch, and
 * stamps the record with the database generation only if they changed.
 */
#include "instrumentation/Filter.h"

#include "database/DB.h"
#include "foundation/Fatal.h"

bool allMethodsWallTime = false;

void applyMethodFilters(DB* db, MethodRecord* record) {
  if (db == nullptr) {
    assertionFailed("assertion failed: value is NULL", "Filter", 156);
  }
  // No wall-time filters are installed yet: only the all-methods switch.
  const bool matched = allMethodsWallTime;
  u32 flags = matched ? (record->flags | 0x4u) : (record->flags & ~0x4u);
  if (allMethodsWallTime) {
    // Flags 0x601 become 0x105 here, but 0x1 when the switch is off.
    flags = (flags | 0x100u) & ~0x600u;
  } else {
    flags &= ~0x700u;
  }
  if (flags != record->flags) {
    record->flags = flags;
    record->stamp = db->generation;
  }
}
