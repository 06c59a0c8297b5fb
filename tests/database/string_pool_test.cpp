// The string pool: interning, pinning and the collection of unused strings.
#include <string>

#include "DbTestSupport.h"
#include "UnitTestIsolation.h"
#include "database/StringPool.h"
#include "foundation/LogCapture.h"
#include "foundation/ScopedLock.h"

namespace {

i32 countOf(const std::vector<std::string>& lines, const std::string& line) {
  i32 n = 0;
  for (const std::string& l : lines) n += l == line ? 1 : 0;
  return n;
}

TEST(StringPool, InternAndPin) {
  DB* db = testDb();
  ScopedLock lock(&ourLock, "test:1");
  // Texts that no earlier run of this test interned.
  static i32 round = 0;
  const std::string one = "pool.text.one." + std::to_string(round);
  const std::string pinnedText = "pool.text.pinned." + std::to_string(round);
  round++;
  const i32 strings = db->stringTable->ids.next;
  EXPECT_EQ(intern(nullptr, false), 0);
  EXPECT_EQ(intern(nullptr, true), 0);
  EXPECT_EQ(db->stringTable->ids.next, strings);

  const i32 id = intern(one.c_str(), false);
  EXPECT_GT(id, 0);
  EXPECT_EQ(intern(one.c_str(), false), id);
  std::string copy = one;
  EXPECT_EQ(intern(copy.c_str(), false), id);  // by content, not by pointer
  const StringRecord* r = db->stringTable->record(id, false);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->text, one);
  EXPECT_NE(r->text, copy.c_str());
  EXPECT_EQ(r->stamp, db->generation);

  LogCapture log;
  EXPECT_EQ(intern(pinnedText.c_str(), true), intern(pinnedText.c_str(), true));
  const i32 pinned = intern(pinnedText.c_str(), false);
  pin(pinned, pinnedText.c_str());
  EXPECT_EQ(countOf(log.messages(), "SP: pin " + pinnedText), 1);
  EXPECT_NE(pinnedStrings.indexOf(pinned), -1);
}

TEST(StringPool, NeedsTheDatabaseForNewTexts) {
  DB* saved = ourDb;
  ourDb = nullptr;
  EXPECT_EQ(fatalLineOf([] { intern("pool.no.database", false); }), "error at StringPool:40: db is NULL");
  ourDb = saved;
}

// Fills the pool up to exactly n texts.
void fillPool(i32 n) {
  for (i32 i = 0; stringIds.size < n; i++) {
    intern(("pool.filler." + std::to_string(i)).c_str(), false);
  }
}

// The collection's gates count the texts of the whole pool and its first
// collection is #0: a process of its own.
void checkCollectionGatesAndRoots() {
  DB* db = testDb();
  ScopedLock lock(&ourLock, "test:2");
  LogCapture log;

  // Roots of several kinds, plus texts that only the pin and the "tele."
  // prefix keep alive.
  const i32 threadName = intern("pool.root.thread", false);
  ThreadRecord* thread = db->threadTable->record(db->threadTable->ids.allocate(), true);
  thread->nameId = threadName;
  thread->stamp = 1;
  const i32 deletedRoot = intern("pool.root.deleted.monitor", false);
  MonitorRecord* monitor = db->monitorTable->record(db->monitorTable->ids.allocate(), true);
  monitor->monitorClassId = deletedRoot;
  monitor->stamp = -1;  // deleted records still count
  const i32 propertyValue = intern("pool.root.property.value", false);
  db->setProperty("pool.root.property", propertyValue);
  const i32 telemetryKey = intern("pool.root.telemetry.key", false);
  TelemetryRecord& tele = db->newTelemetryRecord();
  tele.values.add(telemetryKey);
  tele.values.add(0);
  const i32 pinnedId = intern("pool.pinned", true);
  const i32 teleText = intern("tele.anything", false);
  const i32 unused = intern("pool.unused", false);

  fillPool(9999);
  lastCollectSize = 0;
  collectStrings(lock);
  EXPECT_EQ(collectCount, 0) << "below 10000 strings";
  fillPool(10000);
  lastCollectSize = 8001;
  collectStrings(lock);
  EXPECT_EQ(collectCount, 0) << "fewer than 2000 new strings";
  fillPool(10001);

  db->generation = 5;
  collectStrings(lock);
  EXPECT_EQ(collectCount, 1);
  for (i32 kept : {threadName, deletedRoot, propertyValue, telemetryKey, pinnedId, teleText}) {
    EXPECT_EQ(db->stringTable->stampOf(kept), 1) << kept;
  }
  const StringRecord* removed = db->stringTable->record(unused, false);
  ASSERT_NE(removed, nullptr);
  EXPECT_EQ(removed->stamp, -5);
  EXPECT_EQ(removed->text, nullptr);
  EXPECT_EQ(stringIds.indexOf("pool.unused"), -1);
  EXPECT_EQ(lastCollectSize, stringIds.size);

  bool logged = false;
  for (const std::string& line : log.messages()) {
    if (line.rfind("SP: gc #0 ", 0) == 0) {
      logged = true;
      EXPECT_NE(line.find(" sz=" + std::to_string(stringIds.size) + " p="), std::string::npos) << line;
      EXPECT_NE(line.find(" t=1"), std::string::npos) << line;
    }
  }
  EXPECT_TRUE(logged);

  // The freed id goes back to the pool: the next new text reuses the last
  // one freed, with a positive stamp.
  const i32 reused = db->stringTable->ids.peek();
  EXPECT_EQ(intern("pool.unused", false), reused);
  EXPECT_EQ(db->stringTable->stampOf(reused), 5);
}

TEST(StringPool, CollectionGatesAndRoots) { ZOR_IN_FRESH_PROCESS(checkCollectionGatesAndRoots()); }

}  // namespace
