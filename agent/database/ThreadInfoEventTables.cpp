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

// A column command: dropped unless the table exists, the column exists with
// that slot width and the row (found or created) belongs to the table; the
// row is stamped after set.
template <class F>
void setColumn(i32 line, i32 tableId, i32 row, i32 column, i32 width, F&& set) {
  DB* db = requireDb("ThreadInfo", line);
  EventTable* table = eventTableOf(db, tableId);
  if (table == nullptr || !table->fitsColumn(column, width)) return;
  EventRecord* r = getOrCreateEventRecord(db, row, table, tableId);
  if (r == nullptr) return;
  set(db, table, r);
  r->stamp = db->generation;
}

}  // namespace

void setEventIntColumn(ScopedLock&, i32 tableId, i32 row, i32 column, i32 value) {
  setColumn(445, tableId, row, column, 1, [&](DB* db, EventTable* table, EventRecord* r) {
    table->setIntColumn(r, column, value);
    if (table->columnTypes.get(column) == COLUMN_FOREIGN_KEY) closeOpenParent(db, table, r, row, value);
  });
}

void setEventLongColumn(ScopedLock&, i32 tableId, i32 row, i32 column, i64 value) {
  setColumn(512, tableId, row, column, 2,
            [&](DB*, EventTable* table, EventRecord* r) { table->setLongColumn(r, column, value); });
}

void setEventStringColumn(ScopedLock&, i32 tableId, i32 row, i32 column, ZString* text) {
  setColumn(527, tableId, row, column, 1, [&](DB*, EventTable* table, EventRecord* r) {
    table->setIntColumn(r, column, text == nullptr ? 0 : intern(text->text, false));
  });
}

void deleteEventRowById(ScopedLock&, i32 tableId, i32 row) {
  DB* db = requireDb("ThreadInfo", 554);
  EventTable* table = eventTableOf(db, tableId);
  const i32 index = row < 1 ? 0 : eventRecordIndexOf(row);
  if (table == nullptr || index < 1) return;
  EventRecord* r = db->eventTable->record(index, false);
  if (r == nullptr || r->tableId != tableId) return;
  db->deleteEventRow(table, index, db->generation);
}
