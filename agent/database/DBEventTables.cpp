// The event-table operations of the database: creation from a description,
// deletion of rows, clearing with descendants, names of the top tables.

#include <atomic>
#include <new>

#include "database/DB.h"
#include "database/EventTable.h"
#include "database/EventTableOperations.h"
#include "database/ThreadEventBuffer.h"
#include "foundation/CommonUtils.h"
#include "foundation/Fatal.h"
#include "foundation/ScopedLock.h"

namespace {
// Null until a release function is handed over; atomic because setRowIdRelease stores it without
// taking ourLock.
std::atomic<RowIdRelease> rowIdRelease{nullptr};
}  // namespace

void setRowIdRelease(RowIdRelease release) { rowIdRelease.store(release); }

// The description holds a first line, the column count, then a name line and a type line for each
// column. With count 2 and only five lines, the second column finds its name at index 4 but no
// type at index 5, which gives -7.
i32 DB::createEventTable(const ZString& description) {
  if (nextEventTableId >= kEventTableIdLimit) return -1;
  try {
    ZVector<ZString> lines;
    split(description, "\n", lines);
    if (lines.size == 0) return -3;
    if (lines.size == 1) return -4;
    const i64 n = ZString::parseLong(lines.get(1).text);
    if (n < 1) return -5;
    ZVector<ZString> names;
    ZVector<int> types;
    i32 pos = 2;
    // The i64 counter copes with a huge count; the loop then ends with -6 or -7 when the lines run
    // out.
    for (i64 i = 0; i < n; i++) {
      if (pos >= lines.size) return -6;
      names.add(lines.get(pos));
      if (pos + 1 >= lines.size) return -7;
      const i64 type = ZString::parseLong(lines.get(pos + 1).text);
      pos += 2;
      if (type < 0 || type > 5) return -8;
      types.add(static_cast<i32>(type));
    }
    if (EventTable::checkColumns(names, types) != 0) return -9;
    EventTable* table = new EventTable(this, lines.get(0), description, names, types);
    // The id advances only after construction, so a bad_alloc thrown there uses none, and the
    // table is complete when it is published.
    const i32 id = nextEventTableId;
    nextEventTableId = id + 1;
    publishEventTable(this, id, table);
    return id;
  } catch (const std::bad_alloc&) {
    reportCaughtException("DB", 313);
    return -2;
  }
}

void DB::deleteEventRow(EventTable* table, i32 recordIndex, i32 gen) {
  checkRecordIndex(recordIndex);
  EventRecord* r = eventTable->record(recordIndex, false);
  // A missing or already deleted row ends here, which keeps its id from being released twice and
  // the live rows from being reduced twice.
  if (r == nullptr || r->stamp < 1) return;
  // Both uses of rowId have to come before it is zeroed below.
  setEventRecordIndex(r->rowId, 0);
  if (const RowIdRelease release = rowIdRelease.load()) release(r->rowId);
  r->tableId = 0;
  r->rowId = 0;
  r->myValues.size = 0;
  r->stamp = -gen;
  eventTable->ids.release(recordIndex);
  table->root()->addLiveRows(-1);
}

i32 DB::findEventTable(const ZString& text) {
  for (i32 id = kFirstEventTableId; id < kEventTableIdLimit; id++) {
    EventTable* t = eventTableOf(this, id);
    if (t != nullptr && t->description == text) return id;
  }
  return -1;
}

ZString DB::clearEventTables(const ZString& names) {
  ZVector<ZString> pieces;
  split(names, "\n", pieces);
  // clearEventTablesWithDescendants takes ourLock again while it is held here, so the lock has to
  // be re-entrant. Holding it throughout keeps the matched ids current until the rows are deleted.
  ScopedLock lock(&ourLock, "DB:341");
  DB* db = requireDb("DB", 343);
  ZVector<int> ids;
  for (i32 p = 0; p < pieces.size; p++) {
    for (i32 id = kFirstEventTableId; id < kEventTableIdLimit; id++) {
      EventTable* t = eventTableOf(db, id);
      if (t != nullptr && t->name == pieces.get(p)) ids.add(id);
    }
  }
  return clearEventTablesWithDescendants(ids);
}

ZString DB::clearEventTablesWithDescendants(const ZVector<int>& tableIds) {
  if (tableIds.size == 0) return ZString();
  // Only ids of event tables take part: any other id (a creation code kept
  // in a probe's list, a parent that is no table id) matches nothing.
  bool cleared[kEventTableIdLimit] = {};
  for (i32 i = 0; i < tableIds.size; i++) {
    if (isEventTableId(tableIds.get(i))) cleared[tableIds.get(i)] = true;
  }
  ScopedLock lock(&ourLock, "DB:380");
  DB* db = requireDb("DB", 382);
  // Rows still waiting in the threads' buffers were written before the
  // clearing: they go with it, not after it.
  processEventsOfAllThreads(lock);
  // Repeats until a pass adds nothing, since a child may have a lower id than its parent. With 40
  // cleared, 35 a child of 40 and 33 a child of 35, the first pass adds 35, the second 33, and the
  // third ends the loop.
  for (bool added = true; added;) {
    added = false;
    for (i32 id = kFirstEventTableId; id < kEventTableIdLimit; id++) {
      EventTable* t = eventTableOf(db, id);
      if (t != nullptr && !cleared[id] && isEventTableId(t->parentTableId) && cleared[t->parentTableId]) {
        cleared[id] = true;
        added = true;
      }
    }
  }
  ZString text;
  for (i32 id = kFirstEventTableId; id < kEventTableIdLimit; id++) {
    if (!cleared[id]) continue;
    text.append("#");
    text.append(id);
    // An id in range that has no table still gets its line, just without a name.
    if (EventTable* t = eventTableOf(db, id)) {
      text.append(" ");
      text.append(t->name);
    }
    text.append("\n");
  }
  const i32 gen = db->generation;
  db->eventTable->forEachRecord([&](i32 index, EventRecord& r) {
    // The range test guards the index into cleared, which has kEventTableIdLimit entries.
    if (r.stamp < 1 || !isEventTableId(r.tableId) || !cleared[r.tableId]) return;
    EventTable* t = eventTableOf(db, r.tableId);
    if (t == nullptr) assertionFailed("assertion failed: value is NULL", "DB", 438);
    db->deleteEventRow(t, index, gen);
  });
  return text;
}

ZString DB::getTopEventTableNames(i32 minimumRows) {
  ScopedLock lock(&ourLock, "DB:453");
  DB* db = requireDb("DB", 455);
  ZString names;
  for (i32 id = kFirstEventTableId; id < kEventTableIdLimit; id++) {
    EventTable* t = eventTableOf(db, id);
    if (t == nullptr || t->parentTableId != -1) continue;
    // A minimum of 1 leaves out tables without live rows; a negative one skips the test.
    if (minimumRows >= 0 && t->liveRows() < minimumRows) continue;
    names.appendWithSeparator(t->name, '\n');
  }
  return names;
}
