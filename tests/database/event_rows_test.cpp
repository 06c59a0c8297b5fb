// Rows of event tables as the replay writes them: the special columns, the
// row limit of a hierarchy, the minimum duration of lasting rows, column
// commands and the strings that rows keep alive.
#include <algorithm>
#include <string>

#include "EventTableTestSupport.h"
#include "UnitTestIsolation.h"
#include "database/StringPool.h"
#include "database/EventReplay.h"
#include "database/ZFrameStorage.h"
#include "database/ZMethod.h"
#include "foundation/LogCapture.h"

namespace {

// Builds tables from description texts, adds rows through the fixture, changes them with commands
// that take the held lock, and reads the columns back through the table's accessors. A description
// is the table name, the number of columns, then a name and a type for each; commands and
// accessors number the columns from 0 in that order. record() gives null for a row that was
// refused or deleted, which is how the tests see both. The fixture's row() is called before a test
// takes ourLock, while the commands run inside the lock.
TEST_F(EventRows, SpecialColumnsOfANewRow) {
  const i32 t = table("Special,5,uptime_ns,1,thread,0,frame,0,uptime_ns.end,1,exception_str,2");
  // The frame of a plain method: rows keep it as it is.
  i32 frame;
  {
    ScopedLock lock(&ourLock, "test:frame");
    const i32 method = getMethodId(ZString("app.Rows"), ZString("write"), ZString("()"), ZString("void"));
    frame = ZFrameStorage::frameOf(0, method, 0);
  }
  const i32 r = row(t, 123456789012LL, frame, 5);
  EventRecord* rec = record(r);
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->rowId, r);
  EXPECT_EQ(rec->tableId, t);
  EXPECT_EQ(rec->myValues.size, of(t)->slotCount);
  EXPECT_EQ(rec->stamp, db->generation);
  EXPECT_EQ(of(t)->getLongColumn(rec, 0), 123456789012LL);
  EXPECT_EQ(of(t)->getIntColumn(rec, 1), 5);
  EXPECT_EQ(of(t)->getIntColumn(rec, 2), frame);
  const i32 noFrame = row(t, 1, 0, 5);
  EXPECT_EQ(of(t)->getIntColumn(record(noFrame), 2), 0);

  ScopedLock lock(&ourLock, "test:special");
  // Three ids without a table: 31 is just below the first id, 128 just above the last possible
  // one, and nextEventTableId has not been handed out yet. Each must give null instead of a row.
  EXPECT_EQ(createEventRow(lock, 31, nextEventRowId(), 1, 0, 0), nullptr);
  EXPECT_EQ(createEventRow(lock, 128, nextEventRowId(), 1, 0, 0), nullptr);
  EXPECT_EQ(createEventRow(lock, db->nextEventTableId, nextEventRowId(), 1, 0, 0), nullptr);

  ZString text("java.io.IOException: gone");
  closeEventRow(lock, t, r, 123456789999LL, &text);
  EXPECT_EQ(of(t)->getLongColumn(rec, 3), 123456789999LL);
  EXPECT_EQ(of(t)->getIntColumn(rec, 4), intern("java.io.IOException: gone", false));
  closeEventRow(lock, t, noFrame, 0, nullptr);
  EXPECT_EQ(of(t)->getLongColumn(record(noFrame), 3), 0) << "noTime leaves the end open";
  EXPECT_EQ(of(t)->getIntColumn(record(noFrame), 4), 0);
}

TEST_F(EventRows, RowLimitIsSharedByAHierarchy) {
  ourOptions.probeTableLengthLimit = 2;
  const i32 parent = table("Limited,1,uptime_ns,1");
  // A column of type 3 whose name is a table id is the foreign key that makes this table a child
  // of that table.
  const i32 child = table(("Limited child,2,uptime_ns,1," + std::to_string(parent) + ",3").c_str());
  EXPECT_NE(record(row(parent)), nullptr);
  EXPECT_NE(record(row(child)), nullptr);
  // One row of the parent and one of the child already use up the limit of 2, so a further row is
  // refused in either table.
  EXPECT_EQ(record(row(child)), nullptr);
  EXPECT_EQ(record(row(parent)), nullptr);
  EXPECT_EQ(of(parent)->liveRows(), 2);
}

TEST_F(EventRows, MinimumDurationOfLastingRows) {
  const i32 t = table("Lasting,2,uptime_ns,1,uptime_ns.end,1");
  // 5 ms are 5,000,000 ns. A row of 4,999,999 ns is dropped when it closes, and one of exactly
  // 5,000,000 ns stays, so the minimum itself is long enough.
  of(t)->minimumDurationMs = 5;
  const i32 start = 1'000'000'000;
  const i32 shortRow = row(t, start);
  const i32 longRow = row(t, start);
  const i32 openRow = row(t, start);
  // Taken while the row is live, because the id of a deleted row no longer leads to its record.
  const i32 shortIndex = eventRecordIndexOf(shortRow);
  ScopedLock lock(&ourLock, "test:lasting");
  closeEventRow(lock, t, shortRow, start + 4'999'999LL, nullptr);
  closeEventRow(lock, t, longRow, start + 5'000'000LL, nullptr);
  closeEventRow(lock, t, openRow, 0, nullptr);
  EXPECT_EQ(record(shortRow), nullptr);
  // The record stays in its place and is only marked as deleted by the negative stamp.
  EXPECT_EQ(db->eventTable->record(shortIndex, false)->stamp, -db->generation);
  ASSERT_NE(record(longRow), nullptr);
  EXPECT_EQ(of(t)->getLongColumn(record(longRow), 1), start + 5'000'000LL);
  ASSERT_NE(record(openRow), nullptr) << "without an end time the minimum does not apply";
  EXPECT_EQ(of(t)->getLongColumn(record(openRow), 1), 0);
  EXPECT_EQ(of(t)->liveRows(), 2);
}

TEST_F(EventRows, ColumnCommands) {
  const i32 t = table("Columns,4,uptime_ns,1,n,0,big,5,text,2");
  const i32 other = table("Columns elsewhere,2,uptime_ns,1,n,0");
  const i32 r = row(t);
  const i32 foreign = row(other);
  ScopedLock lock(&ourLock, "test:columns");
  setEventIntColumn(lock, t, r, 1, -7);
  // This value needs both slots of the column: the low word is 0 and the high word 256.
  setEventLongColumn(lock, t, r, 2, 1LL << 40);
  ZString text("column text");
  setEventStringColumn(lock, t, r, 3, &text);
  EventRecord* rec = record(r);
  EXPECT_EQ(of(t)->getIntColumn(rec, 1), -7);
  EXPECT_EQ(of(t)->getLongColumn(rec, 2), 1LL << 40);
  EXPECT_EQ(of(t)->getIntColumn(rec, 3), intern("column text", false));
  setEventStringColumn(lock, t, r, 3, nullptr);
  EXPECT_EQ(of(t)->getIntColumn(rec, 3), 0) << "a null text sets 0";

  // Commands that do not fit are dropped: no column, the wrong width, a row
  // of another table, a table that does not exist.
  const std::vector<i32> before(rec->myValues.data, rec->myValues.data + rec->myValues.size);
  setEventIntColumn(lock, t, r, 4, 1);
  setEventIntColumn(lock, t, r, -1, 1);
  setEventIntColumn(lock, t, r, 2, 1);
  setEventLongColumn(lock, t, r, 1, 1);
  setEventLongColumn(lock, t, r, 9, 1);
  setEventStringColumn(lock, t, r, 2, &text);
  setEventIntColumn(lock, db->nextEventTableId, r, 1, 1);
  EXPECT_EQ(std::vector<i32>(rec->myValues.data, rec->myValues.data + rec->myValues.size), before);
  // Column 1 is an int in both tables, so only the check that the row belongs to the named table
  // can stop this command.
  setEventIntColumn(lock, t, foreign, 1, 99);
  EXPECT_EQ(of(other)->getIntColumn(record(foreign), 1), 0) << "table B's command leaves A's row alone";
  deleteEventRowById(lock, t, foreign);
  EXPECT_NE(record(foreign), nullptr);
  deleteEventRowById(lock, other, foreign);
  EXPECT_EQ(record(foreign), nullptr);
  // Row id 0 names no row, so the call has nothing to delete and must simply return.
  deleteEventRowById(lock, t, 0);
}

TEST_F(EventRows, ForeignKeyClosesAnOpenParentRow) {
  const i32 master = table("Master,2,uptime_ns,1,uptime_ns.end,1");
  const i32 dependent = table(("Dependent,2,uptime_ns,1," + std::to_string(master) + ",3").c_str());
  const i32 m = row(master, 1'000'000);
  const i32 d = row(dependent, 42'000'000);
  LogCapture log;
  {
    ScopedLock lock(&ourLock, "test:fk");
    // The master row has no end time yet. Setting the key closes it with the dependent row's
    // start, 42,000,000 ns, which the warning prints as 42 ms.
    setEventIntColumn(lock, dependent, d, 1, m);
  }
  EXPECT_EQ(of(master)->getLongColumn(record(m), 1), 42'000'000);
  EXPECT_EQ(of(dependent)->getIntColumn(record(d), 1), m);
  const std::string expected =
      "warning: incorrect probe behavior: master table row had not been closed when dependent row's FK was set:\n"
      "  uptime(ms): 42\n"
      "  master: Master; eventId=" + std::to_string(m) + "\n"
      "  dependent: Dependent; eventId=" + std::to_string(d);
  EXPECT_NE(log.text().find(expected), std::string::npos) << log.text();
  {
    ScopedLock lock(&ourLock, "test:fk2");
    setEventIntColumn(lock, dependent, d, 1, m);  // closed now: no second warning
  }
  // The first and the last match are at the same position, so the warning was logged exactly once.
  EXPECT_EQ(log.text().find(expected), log.text().rfind(expected));
}

// The collection counts the texts of the whole pool, and every record of the
// database that may hold a string id is a root: a process of its own, where
// no other test's records keep a text by chance.
struct PooledRows : EventRows {
  void stringsKeptOnlyByStringColumns();
};

TEST_F(PooledRows, StringsKeptOnlyByStringColumns) { ZOR_IN_FRESH_PROCESS(stringsKeptOnlyByStringColumns()); }

void PooledRows::stringsKeptOnlyByStringColumns() {
  // Columns s (type 2) and c (type 4) hold string ids that keep their texts alive; n (type 0) is a
  // plain number.
  const i32 t = table("Pooled,4,uptime_ns,1,n,0,s,2,c,4");
  const i32 kept = intern("pooled.only.by.a.row", false);
  const i32 className = intern("pooled.class.name", false);
  const i32 notAString = intern("pooled.id.in.an.int.column", false);
  const i32 r = row(t);
  ScopedLock lock(&ourLock, "test:pool");
  // A valid string id in an int column must not count as a reference, or any number that happens
  // to equal an id would keep a text.
  setEventIntColumn(lock, t, r, 1, notAString);
  ZString text("pooled.only.by.a.row");
  setEventStringColumn(lock, t, r, 2, &text);
  ZString name("pooled.class.name");
  setEventStringColumn(lock, t, r, 3, &name);
  // The fillers and collections below change these global counters, so they are put back at the
  // end.
  const i32 savedCount = collectCount;
  const i32 savedSize = lastCollectSize;
  // Enough new strings for a collection to run.
  auto collect = [&](const char* prefix) {
    // The pool must reach 10000 strings and also exceed the last collected size by 2000. With a
    // last size of 9000 the loop fills up to 11000, with 5000 up to 10000.
    for (i32 i = 0; stringIds.size < std::max(10000, lastCollectSize + 2000); i++) {
      intern((prefix + std::to_string(i)).c_str(), false);
    }
    collectStrings(lock);
  };
  collect("pooled.filler.");
  // A positive stamp marks a text that survived the collection, a negative one a text that was
  // collected.
  EXPECT_GT(db->stringTable->stampOf(kept), 0);
  EXPECT_GT(db->stringTable->stampOf(className), 0);
  EXPECT_LT(db->stringTable->stampOf(notAString), 0) << "an int column holds no string";

  // Without the row nothing refers to the text any more, so the next collection has to drop it.
  deleteEventRowById(lock, t, r);
  collect("pooled.more.");
  EXPECT_LT(db->stringTable->stampOf(kept), 0) << "gone with its row";
  collectCount = savedCount;
  lastCollectSize = savedSize;
}

}  // namespace
