// Exception records of ended threads, and the clearing of exception data.
#include "database/DB.h"
#include "database/Exceptions.h"
#include "database/ThreadEventBuffer.h"
#include "database/ThreadInfo.h"
#include "foundation/Fatal.h"
#include "foundation/JavaGlobals.h"
#include "foundation/ScopedLock.h"
#include "state/JavaGlobals.h"
#include "state/RecordersMustLock.h"

namespace {

constexpr const char* kUnit = "Exceptions";

}  // namespace

void mergeFinishedThreadExceptions(ScopedLock&, const ZSet<int>* serials) {
  if (serials == nullptr) assertionFailed("assertion failed: value is NULL", kUnit, 14);
  DB* db = requireDb(kUnit, 16);
  if (serials->size == 0) return;
  // The keys are gathered first because removing entries during the scan would change the map
  // being walked.
  ZVector<ExceptionKey> keys;
  for (i32 s = 0; s < exceptionIndex->capacity; s++) {
    if (exceptionIndex->states[s] == zslotFull && serials->contains(exceptionIndex->keys[s].threadSerial)) {
      keys.add(exceptionIndex->keys[s]);
    }
  }
  const i32 oldest = oldestFinishedThreads->serial;
  const i32 generation = db->generation;
  for (i32 k = 0; k < keys.size; k++) {
    const i32 i = exceptionIndex->remove(keys.get(k));
    ExceptionRecord* r = db->exceptionTable->record(i, true);
    // Only the thread serial changes in the key, so counts of 3 and 4 from two ended threads with
    // the same frames and class end as 7 in one record.
    const i32 t = exceptionRecordIndex(db, ExceptionKey{oldest, r->throwFrame, r->catchFrame, r->classNameId});
    // The call above may add a record to this same table, so the pointer is fetched again.
    r = db->exceptionTable->record(i, true);
    ExceptionRecord* sum = db->exceptionTable->record(t, true);
    sum->count += r->count;
    sum->stamp = generation;
    *r = ExceptionRecord{};
    // Must follow the reset, which overwrites the stamp. The negative value makes write report the
    // index as deleted.
    r->stamp = -generation;
    db->exceptionTable->ids.release(i);
  }
}

void clearExceptionTelemetry(ScopedLock& lock) {
  RecordersMustLock recorders;
  // Exceptions still waiting in the buffers are counted before the data is dropped, so they do not
  // reappear afterwards.
  processEventsOfAllThreads(lock);
  delete exceptionIndex;
  exceptionIndex = new ZMap<ExceptionKey, int>(1024);
  if (exceptionTagsSet.exchange(false)) resetAllTags(exceptionEnv);
  DB* db = requireDb(kUnit, 89);
  db->exceptionTable->clear();
  db->tableGenerationTable->touch(TABLE_EXCEPTION, db->generation);
}
