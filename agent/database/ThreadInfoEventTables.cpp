// The replay of the column and delete commands of event-table rows (event
// kinds 6 to 9), under ourLock. A command for a table that does not exist,
// for a row of another table, or for a column that does not exist or has
// another width, does nothing.
#include "database/EventReplay.h"

#include "database/DB.h"
#include "database/EventTable.h"
#include "database/EventTableOperations.h"
#include "database/StringPool.h"
#include "foundation/AgentLog.h"
#include "foundation/Fatal.h"
#include "foundation/ScopedLock.h"

namespace {

DB* requireDb(i32 line) {
  DB* db = ourDb;
  if (db == nullptr) assertionFailed("db is NULL", "ThreadInfo", line);
  return db;
}

// The row's record for a column command of the given width, or null when
// the command must be dropped.
EventRecord* rowForColumn(DB* db, i32 tableId, i32 row, i32 column, i32 width, EventTable*& table) {
  table = eventTableOf(db, tableId);
  if (table == nullptr || !table->fitsColumn(column, width)) return nullptr;
  return getOrCreateEventRecord(db, row, table, tableId);
}

// A foreign key was set on a row: a parent row still open ends where the
// child row starts.
void closeOpenParent(DB* db, EventTable* table, EventRecord* child, i32 row, i32 parentRow) {
  EventTable* parent = eventTableOf(db, table->parentTableId);
  if (parent == nullptr || parent->uptimeEndColumn < 0) return;
  EventRecord* p = getOrCreateEventRecord(db, parentRow, parent, table->parentTableId);
  if (p == nullptr || parent->getLongColumn(p, parent->uptimeEndColumn) != 0) return;
  const i64 start = table->getLongColumn(child, table->uptimeColumn);
  parent->setLongColumn(p, parent->uptimeEndColumn, start);
  p->stamp = db->generation;
  ZString line("warning: incorrect probe behavior: master table row had not been closed when dependent row's FK was set:\n");
  line.append("  uptime(ms): ");
  line.append(static_cast<long long>(start / 1000000));
  line.append("\n  master: ");
  line.append(parent->name);
  line.append("; eventId=");
  line.append(parentRow);
  line.append("\n  dependent: ");
  line.append(table->name);
  line.append("; eventId=");
  line.append(row);
  logMessage(line);
}

}  // namespace

void setEventIntColumn(ScopedLock&, i32 tableId, i32 row, i32 column, i32 value) {
  DB* db = requireDb(445);
  EventTable* table = nullptr;
  EventRecord* r = rowForColumn(db, tableId, row, column, 1, table);
  if (r == nullptr) return;
  table->setIntColumn(r, column, value);
  r->stamp = db->generation;
  if (table->columnTypes.get(column) == COLUMN_FOREIGN_KEY) closeOpenParent(db, table, r, row, value);
}

void setEventLongColumn(ScopedLock&, i32 tableId, i32 row, i32 column, i64 value) {
  DB* db = requireDb(512);
  EventTable* table = nullptr;
  EventRecord* r = rowForColumn(db, tableId, row, column, 2, table);
  if (r == nullptr) return;
  table->setLongColumn(r, column, value);
  r->stamp = db->generation;
}

void setEventStringColumn(ScopedLock&, i32 tableId, i32 row, i32 column, ZString* text) {
  DB* db = requireDb(527);
  EventTable* table = nullptr;
  EventRecord* r = rowForColumn(db, tableId, row, column, 1, table);
  if (r == nullptr) return;
  table->setIntColumn(r, column, text == nullptr ? 0 : intern(text->text, false));
  r->stamp = db->generation;
}

void deleteEventRowById(ScopedLock&, i32 tableId, i32 row) {
  DB* db = requireDb(554);
  EventTable* table = eventTableOf(db, tableId);
  const i32 index = row < 1 ? 0 : eventRecordIndexOf(row);
  if (table == nullptr || index < 1) return;
  EventRecord* r = db->eventTable->record(index, false);
  if (r == nullptr || r->tableId != tableId) return;
  db->deleteEventRow(table, index, db->generation);
}
