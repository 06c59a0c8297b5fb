/*
 * Appends a named value to the snapshot table under ourLock, as a fresh record with an interned
 * name and the current generation; a repeated name gets another record.
 */
#include "database/TelemetryHelper.h"

#include "database/DB.h"
#include "database/StringPool.h"
#include "foundation/ScopedLock.h"
#include "foundation/Fatal.h"

void addTelemetryValue(const ZString& name, i64 value) {
  ScopedLock lock(&ourLock, "TelemetryHelper:9");
  DB* db = ourDb;
  if (db == nullptr) {
    assertionFailed("db is NULL", "TelemetryHelper", 11);
  }
  const i32 i = db->snapshotTable->ids.allocate();
  SnapshotRecord* r = db->snapshotTable->record(i, true);
  r->value = value;
  r->nameId = intern(name.text, false);
  r->stamp = db->generation;
}
