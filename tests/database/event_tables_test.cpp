// Event tables: creation from descriptions, the descriptor and its accessors,
// hierarchies, deleting and clearing rows, the names of the top tables.
#include <string>

#include "EventTableTestSupport.h"
#include "foundation/LogCapture.h"

namespace {

// Feeds description texts to createEventTable and checks the id or error code, the descriptor
// built from the text, the parent links and the rows stored under them. Creation and descriptor
// tests use a local DB; the row tests use the fixture's database, because the static clearing and
// naming functions work on ourDb. Table ids run from 32 to 127. A table may name a parent that is
// created later or not at all, since root() follows the links at the time of the call. Live rows
// are counted on the root of a hierarchy, so the links also decide which count a row changes.
struct CreationCase {
  const char* description;
  i32 expected;  // 0: a new id
};

TEST(EventTables, CreationCodes) {
  DB db(16);
  // The code tells which check failed. "T,2,uptime_ns,1" announces two columns but has one (-6),
  // "T,1,uptime_ns" lacks the type (-7), and types run from 0 to 5, so 6 and -1 give -8. The -9
  // cases are well formed but break a rule of the descriptor: uptime_ns is required, special
  // columns have a fixed type and appear once, and there is at most one parent.
  const CreationCase cases[] = {
      {"T,1,uptime_ns,1", 0},
      {"T,,1,,uptime_ns,1", 0},  // empty pieces change nothing
      {"T,0", -5},
      {"T,x,uptime_ns,1", -5},
      {"T,2,uptime_ns,1", -6},
      {"T,1,uptime_ns", -7},
      {"T,1,uptime_ns,6", -8},
      {"T,1,uptime_ns,-1", -8},
      {"", -3},
      {",,", -3},
      {"T", -4},
      // Columns the descriptor refuses: never fatal, no id used.
      {"T,1,uptime_ns,0", -9},
      {"T,2,uptime_ns,1,uptime_ns,1", -9},
      {"T,2,uptime_ns,1,thread,2", -9},
      {"T,2,uptime_ns,1,uptime_ns.end,0", -9},
      {"T,2,uptime_ns,1,exception_str,0", -9},
      {"T,3,uptime_ns,1,32,3,33,3", -9},
      {"T,1,start,1", -9},
  };
  LogCapture log;
  for (const CreationCase& c : cases) {
    // Read before each call, since a refused description must leave the next id unchanged.
    const i32 next = db.nextEventTableId;
    const i32 id = db.createEventTable(described(c.description));
    if (c.expected == 0) {
      EXPECT_EQ(id, next) << c.description;
      EXPECT_EQ(db.nextEventTableId, next + 1);
      ASSERT_NE(db.eventTables[id], nullptr);
      // Both accepted texts describe a single uptime_ns column, which takes two slots.
      EXPECT_EQ(db.eventTables[id]->slotCount, 2);
      EXPECT_EQ(textOf(db.eventTables[id]->description), textOf(described(c.description)));
    } else {
      EXPECT_EQ(id, c.expected) << c.description;
      EXPECT_EQ(db.nextEventTableId, next) << c.description;
    }
  }
  EXPECT_EQ(log.text().find("error"), std::string::npos) << log.text();
}

TEST(EventTables, DescriptorLayout) {
  DB db(16);
  const i32 id = db.createEventTable(described("B,5,uptime_ns,1,32,3,frame,0,note,2,uptime_ns.end,1,"));
  EventTable* t = db.eventTables[id];
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(textOf(t->name), "B");
  EXPECT_EQ(t->parentTableId, 32);
  EXPECT_EQ(t->slotCount, 7);
  ASSERT_EQ(t->slotOffsets.size, 5);
  // Types 1 and 5 take two slots, the others one. uptime_ns fills slots 0 and 1, the next three
  // columns slots 2 to 4, and uptime_ns.end slots 5 and 6, which makes 7.
  const i32 offsets[] = {0, 2, 3, 4, 5};
  for (i32 i = 0; i < 5; i++) EXPECT_EQ(t->slotOffsets.get(i), offsets[i]);
  EXPECT_EQ(t->uptimeColumn, 0);
  // These fields hold column numbers, not slots: frame is column 2 but lies in slot 3.
  EXPECT_EQ(t->frameColumn, 2);
  EXPECT_EQ(t->uptimeEndColumn, 4);
  EXPECT_EQ(t->threadColumn, -1);
  EXPECT_EQ(t->exceptionStrColumn, -1);
  EXPECT_EQ(db.findEventTable(described("B,5,uptime_ns,1,32,3,frame,0,note,2,uptime_ns.end,1,")), id);
  // Tables are found by their exact text, so a missing final comma is already a different
  // description.
  EXPECT_EQ(db.findEventTable(described("B,5,uptime_ns,1,32,3,frame,0,note,2,uptime_ns.end,1")), -1);
}

TEST(EventTables, NoFreeIdAfter96Tables) {
  DB db(16);
  for (i32 i = 0; i < 96; i++) ASSERT_EQ(db.createEventTable(described("T,1,uptime_ns,1")), 32 + i);
  EXPECT_EQ(db.createEventTable(described("T,1,uptime_ns,1")), -1);
  // An empty text alone would give -3; -1 shows that the check for a free id comes first.
  EXPECT_EQ(db.createEventTable(ZString("")), -1) << "the text is not examined";
  EXPECT_EQ(db.nextEventTableId, 128);
}

TEST(EventTables, AccessorsAndTheirChecks) {
  DB db(16);
  const i32 id = db.createEventTable(described("T,3,uptime_ns,1,n,0,s,2"));
  EventTable* t = db.eventTables[id];
  EventRecord row;
  // The accessors do not make room themselves, so a row built by hand needs all its slots first.
  row.myValues.ensureIndex(t->slotCount - 1);
  t->setLongColumn(&row, 0, -2);
  t->setIntColumn(&row, 1, 7);
  EXPECT_EQ(t->getLongColumn(&row, 0), -2);
  // The low word is 0x80000000 and the high word 1. If the low word were sign-extended when the
  // two are joined, the high word would be lost.
  t->setLongColumn(&row, 0, 0x1'8000'0000LL);  // a low word with its top bit set
  EXPECT_EQ(t->getLongColumn(&row, 0), 0x1'8000'0000LL);
  EXPECT_EQ(row.myValues.get(1), 1);
  // Column 1 starts at slot 2, behind both words of column 0, so the long writes must leave it at
  // 7.
  EXPECT_EQ(t->getIntColumn(&row, 1), 7);

  struct Case {
    std::function<void()> call;
    const char* line;
  };
  // The checks run in a fixed order: null record, column below 0, column past the last, wrong
  // width. Column 0 is a long and therefore refused by the int accessors, column 2 is a string and
  // refused by the long ones.
  const Case cases[] = {
      {[&] { t->getIntColumn(nullptr, 1); }, "error at DB:1120: assertion failed: value is NULL"},
      {[&] { t->getIntColumn(&row, -1); }, "error at DB:1121: assertion failed"},
      {[&] { t->getIntColumn(&row, 3); }, "error at DB:1122: assertion failed"},
      {[&] { t->getIntColumn(&row, 0); }, "error at DB:1123: assertion failed"},
      {[&] { t->setIntColumn(nullptr, 1, 0); }, "error at DB:1129: assertion failed: value is NULL"},
      {[&] { t->setIntColumn(&row, 0, 0); }, "error at DB:1132: assertion failed"},
      {[&] { t->getLongColumn(&row, 2); }, "error at DB:1143: assertion failed"},
      {[&] { t->setLongColumn(&row, 3, 0); }, "error at DB:1154: assertion failed"},
      {[&] { columnSlotWidth(6); }, "error at DB:975: unexpected column type: 6"},
  };
  for (const Case& c : cases) EXPECT_EQ(fatalLineOf(c.call), c.line);
  EventRecord shortRow;
  // Column 2 is valid for the table, but this record has no slots, so the failure comes from the
  // vector's own bounds check. rfind at position 0 tests for a prefix.
  EXPECT_EQ(fatalLineOf([&] { t->setIntColumn(&shortRow, 2, 1); }).rfind("error at ZVector:5: op=zvector::set", 0), 0u);
}

TEST(EventTables, RootsOfChainsLoopsAndMissingParents) {
  DB db(16);
  const i32 a = db.createEventTable(described("A,2,uptime_ns,1,33,3"));      // 32 -> 33
  const i32 b = db.createEventTable(described("B,2,uptime_ns,1,32,3"));      // 33 -> 32: a loop
  const i32 c = db.createEventTable(described("C,2,uptime_ns,1,33,3"));      // 34 leads into it
  const i32 d = db.createEventTable(described("D,2,uptime_ns,1,90,3"));      // parent not created
  const i32 e = db.createEventTable(described("E,2,uptime_ns,1,name,3"));    // parent 0
  const i32 f = db.createEventTable(described("F,2,uptime_ns,1,-3,3"));      // parent -3
  const i32 g = db.createEventTable(described("G,2,uptime_ns,1,37,3"));      // 38 -> 37 (F)
  EventTable* t[128] = {};
  for (i32 id : {a, b, c, d, e, f, g}) t[id] = db.eventTables[id];
  // The walk up must end although A and B point at each other, and each table that leads into the
  // loop must get the same root; otherwise the rows of one hierarchy would be counted in several
  // places.
  EXPECT_EQ(t[a]->root(), t[a]);
  EXPECT_EQ(t[b]->root(), t[a]);
  EXPECT_EQ(t[c]->root(), t[a]);
  EXPECT_EQ(t[d]->root(), t[d]);
  EXPECT_EQ(t[e]->root(), t[e]);
  EXPECT_EQ(t[f]->root(), t[f]);
  // G's parent F exists, but F's parent -3 is no table, so the chain ends at F.
  EXPECT_EQ(t[g]->root(), t[f]);
  EXPECT_EQ(t[e]->parentTableId, 0);
  EXPECT_EQ(t[f]->parentTableId, -3);
}

TEST_F(EventRows, ClearingWithDescendants) {
  const i32 a = table("A,1,uptime_ns,1");
  const std::string ida = std::to_string(a);
  const i32 b = table(("B,2,uptime_ns,1," + ida + ",3").c_str());
  const i32 c = table(("C,2,uptime_ns,1," + std::to_string(b) + ",3").c_str());
  const i32 other = table("Other,1,uptime_ns,1");
  const i32 ra = row(a), rb = row(b), rc = row(c), ro = row(other);
  EXPECT_EQ(of(a)->liveRows(), 3) << "the root counts the rows of its descendants";
  EXPECT_EQ(of(b)->liveRows(), 0);

  EXPECT_EQ(textOf(DB::clearEventTables(ZString(""))), "");
  EXPECT_EQ(textOf(DB::clearEventTables(ZString("No such table"))), "");
  // The rows now carry an older generation than the database, and clearing must still find them.
  db->generation += 7;
  // The clearing goes down from B to C through the foreign keys but not up to A.
  EXPECT_EQ(textOf(DB::clearEventTables(ZString("B"))),
            "#" + std::to_string(b) + " B\n#" + std::to_string(c) + " C\n");
  EXPECT_NE(record(ra), nullptr) << "clearing B keeps A's rows";
  EXPECT_EQ(record(rb), nullptr);
  EXPECT_EQ(record(rc), nullptr);
  EXPECT_EQ(of(a)->liveRows(), 1);
  const i32 again = row(b);
  // The line break after the name does not keep the table from being found.
  EXPECT_EQ(textOf(DB::clearEventTables(ZString("A\n"))),
            "#" + ida + " A\n#" + std::to_string(b) + " B\n#" + std::to_string(c) + " C\n");
  EXPECT_EQ(record(ra), nullptr);
  EXPECT_EQ(record(again), nullptr);
  EXPECT_NE(record(ro), nullptr);
  EXPECT_EQ(of(a)->liveRows(), 0);

  // A deleted row keeps its index with the negative generation until reused.
  const i32 r = row(other);
  // Read before the deletion, after which the row id leads to index 0.
  const i32 index = eventRecordIndexOf(r);
  {
    ScopedLock lock(&ourLock, "test:delete");
    db->deleteEventRow(of(other), index, 9);
    // The first call left the stamp at -9. A second deletion that went through would lower the
    // live count again, although one row of the table remains.
    db->deleteEventRow(of(other), index, 9);  // no longer live: nothing
  }
  const EventRecord* deleted = db->eventTable->record(index, false);
  ASSERT_NE(deleted, nullptr);
  EXPECT_EQ(deleted->stamp, -9);
  EXPECT_EQ(deleted->rowId, 0);
  EXPECT_EQ(deleted->myValues.size, 0);
  EXPECT_EQ(eventRecordIndexOf(r), 0);
  EXPECT_EQ(of(other)->liveRows(), 1);
}

TEST_F(EventRows, IdsOutsideTheTableRangeMatchNothing) {
  const i32 minus = table("Minus,2,uptime_ns,1,-3,3");
  const i32 r = row(minus);
  ZVector<int> ids;
  // -3 is also what the table has as its parent id. If ids outside the range were compared, the
  // table would pass for a descendant and lose its row.
  ids.add(-3);
  ids.add(0);
  ids.add(200);
  EXPECT_EQ(textOf(DB::clearEventTablesWithDescendants(ids)), "");
  EXPECT_NE(record(r), nullptr);
}

TEST_F(EventRows, RowCountsNeverGoNegative) {
  // The child's rows count on it while its parent does not exist; once the
  // parent is there, the child's deletions reach the parent's count.
  const i32 next = db->nextEventTableId;
  // This names the id that the table after this one will get, so the child is its own root for
  // now.
  const i32 child = table(("Child,2,uptime_ns,1," + std::to_string(next + 1) + ",3").c_str());
  const i32 r = row(child);
  const i32 parent = table("Parent,1,uptime_ns,1");
  ASSERT_EQ(parent, next + 1);
  EXPECT_EQ(of(child)->liveRows(), 1);
  ZVector<int> ids;
  ids.add(child);
  DB::clearEventTablesWithDescendants(ids);
  EXPECT_EQ(record(r), nullptr);
  // The row was counted on the child, but its deletion is booked on the new root, whose count is
  // already 0 and must not become -1.
  EXPECT_EQ(of(parent)->liveRows(), 0);
}

TEST_F(EventRows, TopTableNames) {
  // The database may already hold tables of other tests, so the new name is compared against this
  // list.
  const std::string before = textOf(DB::getTopEventTableNames());
  const i32 top = table("Top names,1,uptime_ns,1");
  table(("Below,2,uptime_ns,1," + std::to_string(top) + ",3").c_str());
  const std::string all = textOf(DB::getTopEventTableNames(-1));
  EXPECT_EQ(all, before.empty() ? "Top names" : before + "\nTop names");
  // The argument is the least number of live rows: -1 lists the empty table too, while 1 leaves it
  // out until it has a row.
  EXPECT_EQ(textOf(DB::getTopEventTableNames(1)).find("Top names"), std::string::npos);
  row(top);
  EXPECT_NE(textOf(DB::getTopEventTableNames(1)).find("Top names"), std::string::npos);
}

TEST_F(EventRows, TheDatabaseOperationsNeedTheDatabase) {
  DB* saved = ourDb;
  ourDb = nullptr;
  EXPECT_EQ(fatalLineOf([] { DB::clearEventTables(ZString("A")); }), "error at DB:343: db is NULL");
  ZVector<int> ids;
  ids.add(32);
  EXPECT_EQ(fatalLineOf([&] { DB::clearEventTablesWithDescendants(ids); }), "error at DB:382: db is NULL");
  EXPECT_EQ(fatalLineOf([] { DB::getTopEventTableNames(); }), "error at DB:455: db is NULL");
  // fatalLineOf catches the fatal errors, so this line is reached and the fixture gets its
  // database back.
  ourDb = saved;
}

}  // namespace
