/*
 * Turns a list of typed columns into a fixed layout of 32-bit slots and reads and writes event
 * records through it. The constructor checks the columns, gives each a slot offset and notes where
 * the reserved names and the parent table are; the accessors then check row, column and width
 * before they touch a slot. Tables refer to their parents by id, and root follows those ids to the
 * table that holds the row count. Publishing and looking up a table form a release and acquire
 * pair, so a thread that sees the pointer also sees the finished table.
 */
#include "database/EventTable.h"

#include "database/DB.h"
#include "foundation/Fatal.h"

#include <cstring>

namespace {

constexpr const char* kDb = "DB";

struct SpecialColumn {
  const char* name;
  i32 type;
  i32 EventTable::*index;
};

// The order matters: checkColumns uses an entry's position as the index into its seen array and
// requires entry 0, the start time.
const SpecialColumn kSpecialColumns[] = {
    {"uptime_ns", COLUMN_LONG, &EventTable::uptimeColumn},
    {"uptime_ns.end", COLUMN_LONG, &EventTable::uptimeEndColumn},
    {"exception_str", COLUMN_STRING, &EventTable::exceptionStrColumn},
    {"thread", COLUMN_INT, &EventTable::threadColumn},
    {"frame", COLUMN_INT, &EventTable::frameColumn},
};

const SpecialColumn* specialColumnOf(const ZString& name) {
  for (const SpecialColumn& s : kSpecialColumns) {
    if (name.length == static_cast<i32>(std::strlen(s.name)) && name.equals(s.name)) return &s;
  }
  return nullptr;
}

[[noreturn]] void fail(i32 line) { assertionFailed("assertion failed", kDb, line); }

// The checks of one accessor: a row, a column of this table, the width.
void checkAccess(const EventTable& table, EventRecord* row, i32 column, i32 width, i32 firstLine) {
  // Each accessor owns four consecutive failure numbers. From 1120, a null row is 1120, a negative
  // column 1121, a column past the end 1122 and a wrong width 1123. The bounds come first because
  // the width test reads the column's type.
  if (row == nullptr) assertionFailed("assertion failed: value is NULL", kDb, firstLine);
  if (column < 0) fail(firstLine + 1);
  if (column >= table.columnCount()) fail(firstLine + 2);
  if (columnSlotWidthOrZero(table.columnTypes.get(column)) != width) fail(firstLine + 3);
}

}  // namespace

i32 columnSlotWidthOrZero(i32 type) {
  switch (type) {
    case COLUMN_INT:
    case COLUMN_STRING:
    case COLUMN_FOREIGN_KEY:
    case COLUMN_CLASS_NAME:
      return 1;
    case COLUMN_LONG:
    case COLUMN_LONG2:
      return 2;
    default:
      return 0;
  }
}

i32 columnSlotWidth(i32 type) {
  const i32 width = columnSlotWidthOrZero(type);
  if (width == 0) {
    ZString message("unexpected column type: ");
    message.append(type);
    fatalError(message, kDb, 975);
  }
  return width;
}

i32 EventTable::slotCountOf(const ZVector<int>& types) {
  i32 n = 0;
  for (i32 i = 0; i < types.size; i++) n += columnSlotWidth(types.get(i));
  return n;
}

// Reports the first broken rule as a number instead of failing, so columns can be tested before a
// table is built; the constructor makes the same result fatal.
i32 EventTable::checkColumns(const ZVector<ZString>& names, const ZVector<int>& types) {
  if (names.size != types.size) return 1055;
  bool seen[sizeof kSpecialColumns / sizeof kSpecialColumns[0]] = {};
  bool foreignKey = false;
  for (i32 i = 0; i < types.size; i++) {
    const i32 type = types.get(i);
    if (columnSlotWidthOrZero(type) == 0) return 975;
    if (const SpecialColumn* s = specialColumnOf(names.get(i))) {
      if (type != s->type) return 1020;
      // s points into kSpecialColumns, so the subtraction gives its position there, for example 3
      // for the thread column.
      bool& already = seen[s - kSpecialColumns];
      if (already) return 1023;
      already = true;
    }
    if (type == COLUMN_FOREIGN_KEY) {
      if (foreignKey) return 1093;
      foreignKey = true;
    }
  }
  return seen[0] ? 0 : 1099;
}

EventTable::EventTable(DB* db, const ZString& name, const ZString& description, const ZVector<ZString>& columnNames,
                       const ZVector<int>& types)
    : db(db),
      name(name),
      description(description),
      minimumDurationMs(0),
      rowCount(0),
      slotCount(0),
      uptimeColumn(-1),
      uptimeEndColumn(-1),
      exceptionStrColumn(-1),
      threadColumn(-1),
      frameColumn(-1),
      parentTableId(-1) {
  if (columnNames.size != types.size) fail(1055);
  slotCount = slotCountOf(types);  // a type outside 0 to 5 is fatal here
  const i32 broken = checkColumns(columnNames, types);
  if (broken != 0) fail(broken);
  i32 offset = 0;
  for (i32 i = 0; i < types.size; i++) {
    const ZString& column = columnNames.get(i);
    const i32 type = types.get(i);
    // Stores the column's position, not its slot offset, in the matching member. Reserved columns
    // that are absent keep -1.
    if (const SpecialColumn* s = specialColumnOf(column)) this->*(s->index) = i;
    // Columns of type long, int and long get the offsets 0, 2 and 3, and slotCount is 5.
    slotOffsets.add(offset);
    columnTypes.add(type);
    offset += columnSlotWidth(type);
    if (type == COLUMN_FOREIGN_KEY) parentTableId = static_cast<i32>(ZString::parseLong(column.text));
  }
  if (offset != slotCount) fail(1098);
}

// Lets a caller test a column first, since the accessors treat the same mismatch as fatal.
bool EventTable::fitsColumn(i32 column, i32 width) const {
  return column >= 0 && column < columnCount() && columnSlotWidthOrZero(columnTypes.get(column)) == width;
}

EventTable* EventTable::root() {
  // At most 96 tables: a chain longer than that has looped.
  EventTable* chain[kEventTableIdLimit - kFirstEventTableId + 1];
  i32 n = 0;
  EventTable* t = this;
  for (;;) {
    chain[n++] = t;
    EventTable* parent = eventTableOf(db, t->parentTableId);
    if (parent == nullptr) return t;
    for (i32 i = 0; i < n; i++) {
      if (chain[i] != parent) continue;
      // chain[i .. n-1] is the loop: its lowest id stands for all of it.
      EventTable* lowest = parent;
      i32 lowestId = kEventTableIdLimit;
      // If table 40 leads to 50, 50 to 45 and 45 back to 50, then i is 1 and the loop is 50 and
      // 45. The answer is 45 from any of the three, so they all share one row count.
      for (i32 j = i; j < n; j++) {
        // A table does not hold its own id, so it is searched for by pointer. Stopping at lowestId
        // skips ids that could not improve the result.
        for (i32 id = kFirstEventTableId; id < lowestId; id++) {
          if (eventTableOf(db, id) == chain[j]) {
            lowestId = id;
            lowest = chain[j];
            break;
          }
        }
      }
      return lowest;
    }
    t = parent;
  }
}

void EventTable::addLiveRows(i32 delta) {
  const i64 n = static_cast<i64>(rowCount) + delta;
  // The separate load and store do not lose updates because writers hold ourLock; the atomic
  // access is for readers without it. The 64-bit sum cannot overflow before the clamp.
  std::atomic_ref<i32>(rowCount).store(n < 0 ? 0 : static_cast<i32>(n), std::memory_order_relaxed);
}

i32 EventTable::getIntColumn(EventRecord* row, i32 column) {
  checkAccess(*this, row, column, 1, 1120);
  return row->myValues.get(slotOffsets.get(column));
}

void EventTable::setIntColumn(EventRecord* row, i32 column, i32 value) {
  checkAccess(*this, row, column, 1, 1129);
  row->myValues.set(slotOffsets.get(column), value);
}

i64 EventTable::getLongColumn(EventRecord* row, i32 column) {
  checkAccess(*this, row, column, 2, 1140);
  const i32 o = slotOffsets.get(column);
  // Going through u32 stops a negative low slot from spreading its sign over the high half. The
  // value -2 is held as the slots -2 and -1 and reads back as -2.
  const u32 low = static_cast<u32>(row->myValues.get(o));
  const i64 high = row->myValues.get(o + 1);
  return static_cast<i64>((static_cast<u64>(high) << 32) | low);
}

void EventTable::setLongColumn(EventRecord* row, i32 column, i64 value) {
  checkAccess(*this, row, column, 2, 1152);
  const i32 o = slotOffsets.get(column);
  // The low half goes first, as getLongColumn expects: 4294967298 is stored as 2 and then 1.
  row->myValues.set(o, static_cast<i32>(static_cast<u32>(value)));
  row->myValues.set(o + 1, static_cast<i32>(static_cast<u64>(value) >> 32));
}

EventTable* eventTableOf(DB* db, i32 id) {
  if (db == nullptr || !isEventTableId(id)) return nullptr;
  return std::atomic_ref<EventTable*>(db->eventTables[id]).load(std::memory_order_acquire);
}

// The id indexes the array directly, so it must already satisfy isEventTableId, and the table must
// be complete before this call.
void publishEventTable(DB* db, i32 id, EventTable* table) {
  std::atomic_ref<EventTable*>(db->eventTables[id]).store(table, std::memory_order_release);
}
