#pragma once

#include <atomic>

#include "database/DBRecords.h"
#include "foundation/Types.h"
#include "foundation/ZString.h"
#include "foundation/ZVector.h"

class DB;

// Event tables are user-defined tables of the database, ids 32 to 127. Their
// rows are EventRecords of the built-in "event" table; a row's myValues hold
// its column slots.

inline constexpr i32 kFirstEventTableId = 32;
inline constexpr i32 kEventTableIdLimit = 128;  // one past the last id

inline bool isEventTableId(i32 id) { return id >= kFirstEventTableId && id < kEventTableIdLimit; }

// Column types: 0 int, 1 long, 2 string id, 3 foreign key (the column's name
// is the parent table's id), 4 class-name string id, 5 long.
enum EventColumnType : i32 {
  COLUMN_INT = 0,
  COLUMN_LONG = 1,
  COLUMN_STRING = 2,
  COLUMN_FOREIGN_KEY = 3,
  COLUMN_CLASS_NAME = 4,
  COLUMN_LONG2 = 5,
};

// 1 for types 0, 2, 3 and 4; 2 for 1 and 5; any other type is fatal at
// DB:975.
i32 columnSlotWidth(i32 type);
// The width of a valid type, 0 for any other.
i32 columnSlotWidthOrZero(i32 type);

// The descriptor of one event table, owned by the database. Only
// minimumDurationMs and rowCount change after construction.
class EventTable {
 public:
  DB* db;
  ZString name;
  ZVector<int> slotOffsets;
  ZVector<int> columnTypes;
  ZString description;
  i32 minimumDurationMs;
  // Live rows of this table and all its descendants, kept on the root table
  // only. Written under ourLock; read without it by the appenders.
  i32 rowCount;
  i32 slotCount;
  i32 uptimeColumn;
  i32 uptimeEndColumn;
  i32 exceptionStrColumn;
  i32 threadColumn;
  i32 frameColumn;
  i32 parentTableId;

  // The columns must pass checkColumns (else the fatal assertion at the
  // DB line it names).
  EventTable(DB* db, const ZString& name, const ZString& description, const ZVector<ZString>& columnNames,
             const ZVector<int>& columnTypes);
  EventTable(const EventTable&) = delete;
  EventTable& operator=(const EventTable&) = delete;

  // 0 when the columns make a table, else the DB line of the broken rule:
  // 1055 unequal lengths, 1089 a type outside 0 to 5, 1020 a special column
  // of the wrong type, 1023 a special column given twice, 1093 a second
  // foreign-key column, 1099 no "uptime_ns".
  static i32 checkColumns(const ZVector<ZString>& columnNames, const ZVector<int>& columnTypes);
  static i32 slotCountOf(const ZVector<int>& types);

  i32 columnCount() const { return columnTypes.size; }
  // The column exists and has the given slot width (1 or 2).
  bool fitsColumn(i32 column, i32 width) const;

  // The table at the top of the parent chain. A parent id outside 32 to 127
  // or naming no table ends the chain; on a chain that loops, every table of
  // the loop (and every table leading to it) gets the loop's lowest id.
  EventTable* root();

  i32 liveRows() const { return std::atomic_ref<const i32>(rowCount).load(std::memory_order_relaxed); }
  // Changes rowCount by delta, never below 0. The caller holds ourLock.
  void addLiveRows(i32 delta);

  i32 getIntColumn(EventRecord* row, i32 column);
  void setIntColumn(EventRecord* row, i32 column, i32 value);
  i64 getLongColumn(EventRecord* row, i32 column);
  void setLongColumn(EventRecord* row, i32 column, i64 value);
};

// The table of an id, or null (ids outside 32 to 127, or no table yet).
// Safe without ourLock: tables are published once and never change place.
EventTable* eventTableOf(DB* db, i32 id);
// Publishes a new table (caller holds ourLock).
void publishEventTable(DB* db, i32 id, EventTable* table);
