#pragma once

#include <atomic>

#include "database/DBRecords.h"
#include "database/EventReplay.h"
#include "foundation/Types.h"
#include "foundation/ZString.h"

class DB;
class EventTable;
class ScopedLock;

// The database side of event-table rows: the records behind row ids, and
// the replay of the create and close commands. Everything here runs under
// ourLock; the lock token proves it.

// Incremented for every new row; the new value is the row id (so the first
// is 1). 0 stands for a refused row.
extern std::atomic<u32> eventRowCounter;
// A fresh row id, unique over all tables and threads.
i32 nextEventRowId();

// Row ids -> index of the row's EventRecord in the "event" table (a map made
// at the first row). The record index of a row id, 0 when the id has no
// record.
i32 eventRecordIndexOf(i32 row);
// Enters (index 0: removes) the record index of a row id.
void setEventRecordIndex(i32 row, i32 index);

// The row's record, created when missing (not at the root table's row
// limit). A record of another table is not handed out: null.
EventRecord* getOrCreateEventRecord(DB* db, i32 row, EventTable* table, i32 tableId);

// createEventRow and closeEventRow, the replay of the create and close
// commands (event kinds 4 and 5), are declared with the other replay targets.
