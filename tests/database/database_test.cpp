// A fresh database, its properties, telemetry ring and thread-frame index.
#include <unistd.h>

#include <ctime>

#include "DbTestSupport.h"
#include "UnitTestIsolation.h"
#include "database/StringPool.h"
#include "database/ThreadInfo.h"
#include "foundation/LogCapture.h"
#include "foundation/ScopedLock.h"
#include "foundation/WinTime.h"
#include "state/JavaGlobals.h"
#include "state/Options.h"

namespace {

// Checks a DB from its construction to the parts that change while it runs. One test builds the
// process's database in a fresh process and goes through its tables, session id, start properties
// and pseudo threads, whose indexes follow from the order of creation. The others work on
// databases of their own and move the generation by hand, so that stamps show which records a step
// touched: positive for written, negative for released. They cover the telemetry ring, the
// properties, and the thread-frame index with the tables that share its indexes.
std::string stringAt(DB* db, i32 id) {
  const StringRecord* r = db->stringTable->record(id, false);
  return r == nullptr || r->text == nullptr ? std::string("<none>") : std::string(r->text);
}

// The database as start-up builds it, in a process of its own.
void checkFreshDatabase() {
  // testDb() creates a database only when there is none, so this must hold or the checks would
  // look at a used one. The options are set before that call because the database turns them into
  // its session name and properties while it is built.
  ASSERT_EQ(ourDb, nullptr);
  ourOptions.sessionName = ZString("db-test-session");
  ourOptions.internalOptions.add(ZString("_ide_project_name=Shop Project"));
  // Has to exist before the database is created, as the lines checked at the end are logged during
  // creation.
  LogCapture log;
  // The database's clock (time() reads a coarser one that can lag it).
  const i64 before = getCurrentTimeMillis() / 1000;
  DB* db = testDb();
  const i64 after = getCurrentTimeMillis() / 1000;

  EXPECT_EQ(db->generation, 1);
  EXPECT_EQ(db->nextEventTableId, 32);
  EXPECT_EQ(db->telemetryLimit, 16);
  for (i32 i = 0; i < 128; i++) EXPECT_EQ(db->eventTables[i], nullptr);
  const char* names[] = {"string", "thread", "method", "thread_frame", "monitor", "cpu_profiling", "instance_count",
                         "frame", "table_generation", "snapshot", "alloc_info", "generation", "properties", "tele",
                         "exception", "event", "code_point", "call_count", "alloc_point", "alloc_object_count"};
  // The position of a table is its fixed number. rfind with position 0 tests for a prefix, and the
  // added space keeps "thread" from matching "thread_frame".
  for (i32 i = 0; i < 20; i++) {
    i64 bytes = 0;
    ZString line = db->table(i)->appendStatistics(&bytes);
    EXPECT_EQ(textOf(line).rfind(std::string(names[i]) + " ", 0), 0u) << i;
  }
  EXPECT_EQ(db->table(TABLE_METHOD), db->methodTable);
  EXPECT_EQ(methodTable, db->methodTable);
  EXPECT_EQ(frameTable, db->frameTable);
  EXPECT_EQ(db->methodTable->records.chunkCount, 40961);
  // Telemetry records are counted from 0, while property records, for example, start at 1.
  EXPECT_EQ(db->teleTable->ids.first, 0);
  EXPECT_EQ(db->teleTable->records.capacity, 16);
  // Valid table numbers are 0 to 19; one check guards each end.
  EXPECT_EQ(fatalLineOf([&] { db->table(-1); }), "error at DB:1193: assertion failed");
  EXPECT_EQ(fatalLineOf([&] { db->table(20); }), "error at DB:1194: assertion failed");

  // The upper 32 bits of the session id are the process id, the lower 32 the creation time in
  // seconds. That time must lie between the two clock readings taken around testDb().
  EXPECT_EQ(static_cast<i32>(db->sessionId >> 32), static_cast<i32>(getpid()));
  const i64 t = (db->sessionId & 0xFFFFFFFFLL) ^ 0;
  EXPECT_GE(t, before & 0xFFFFFFFFLL);
  EXPECT_LE(t, after & 0xFFFFFFFFLL);

  const char* telec[] = {"telec.non.heap.memory.max.kb", "telec.unloaded.class.count", "telec.peak.thread.count",
                         "telec.total.started.thread.count", "telec.deadlock.found", "telec.heap.memory.max.kb"};
  // These six take the property indexes 1 to 6 in this order, with value 0 and the stamp of
  // generation 1. The process properties follow at 7 to 13.
  for (i32 i = 1; i <= 6; i++) {
    const PropertyRecord* p = db->propertyTable->record(i, false);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(stringAt(db, p->nameId), telec[i - 1]);
    EXPECT_EQ(p->value, 0);
    EXPECT_EQ(p->stamp, 1);
  }
  const char* process[] = {"user.home.zor", "os.name.zor", "os.version.zor", "zv.system.physical.memory.mb",
                           "zor.vm.starttime", "zor.command.line", "zor.ide_project_name"};
  for (i32 i = 0; i < 7; i++) {
    const PropertyRecord* p = db->propertyTable->record(7 + i, false);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(stringAt(db, p->nameId), process[i]);
  }
  EXPECT_GT(db->propertyTable->record(10, false)->value, 0);  // physical memory in MB
  EXPECT_EQ(textOf(db->sessionName), "db-test-session");
  // For text properties the value is a string id that has to be looked up; for a number such as
  // the memory size at index 10 it is the number itself. The option "_ide_project_name=Shop
  // Project" has become the property zor.ide_project_name.
  EXPECT_EQ(stringAt(db, db->propertyTable->record(13, false)->value), "Shop Project");
  const std::string start = stringAt(db, db->propertyTable->record(11, false)->value);
  // The start time is stored as decimal text in milliseconds, hence the division before it is
  // compared with seconds.
  EXPECT_GE(std::stoll(start) / 1000, before);

  // The pseudo threads: serials and thread indexes 1 to 4, three of them live.
  ThreadInfo* pseudo[] = {oldestFinishedThreads, vmStartThreadInfo, unretrievedThreadInfo, unknownThreadInfo};
  const char* pseudoNames[] = {"<Oldest finished threads>", "VM Start", "<Thread could not be retrieved>", "<unknown>"};
  for (i32 i = 0; i < 4; i++) {
    ASSERT_NE(pseudo[i], nullptr);
    EXPECT_EQ(pseudo[i]->serial, i + 1);
    EXPECT_EQ(pseudo[i]->threadIndex, i + 1);
    EXPECT_EQ(textOf(pseudo[i]->name), pseudoNames[i]);
    const ThreadRecord* r = db->threadTable->record(pseudo[i]->threadRecordIndex, false);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(stringAt(db, r->nameId), pseudoNames[i]);
    EXPECT_EQ(r->startTimeNs, 0);
    EXPECT_EQ(r->serial, i + 1);
    // The entry for the oldest finished threads only collects sums of others, so it is missing
    // from allThreads, while the other three are listed.
    EXPECT_EQ(allThreads.indexOf(pseudo[i]) != -1, i != 0);
  }

  const std::vector<std::string> lines = log.messages();
  const std::string session = "session_id: " + std::to_string(db->sessionId) + " (";
  bool sessionLogged = false;
  for (const std::string& l : lines) {
    if (l.rfind(session, 0) == 0) {
      sessionLogged = true;
      EXPECT_NE(l.find("," + std::to_string(getpid()) + ")"), std::string::npos) << l;
    }
  }
  EXPECT_TRUE(sessionLogged);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "line_method: 1"), lines.end());
}

// Needs its own process because other tests may already have created the database, and it is never
// destroyed.
TEST(Database, FreshDatabase) { ZOR_IN_FRESH_PROCESS(checkFreshDatabase()); }

TEST(Database, TelemetryLimit) {
  EXPECT_EQ(fatalLineOf([] { DB db(0); }), "error at DB:14: assertion failed");
  DB db(3);
  for (i32 i = 0; i < 5; i++) {
    TelemetryRecord& r = db.newTelemetryRecord();
    EXPECT_EQ(r.values.size, 12);
    EXPECT_EQ(r.stamp, 1);
    // A 13th value and the raised flag spoil each record, so a slot that is reused without a reset
    // would be noticed below.
    r.values.add(99);
    r.hasThreadStates = true;
  }
  // Five records in a ring of three leave the indexes 2, 3 and 4: start is 2, end is 5, and index
  // 1 is gone.
  EXPECT_EQ(db.teleTable->records.start, 2);
  EXPECT_EQ(db.teleTable->records.end, 5);
  EXPECT_EQ(db.teleTable->record(1, false), nullptr);
  TelemetryRecord& reused = db.newTelemetryRecord();  // resets the slot it reuses
  EXPECT_EQ(reused.values.size, 12);
  EXPECT_FALSE(reused.hasThreadStates);
  // The limit is checked again for each new record, not just in the constructor.
  db.telemetryLimit = 0;
  EXPECT_EQ(fatalLineOf([&] { db.newTelemetryRecord(); }), "error at DB:1236: assertion failed");
}

// The mechanics of a database are tried on one of the test's own (the
// process's database keeps what earlier tests put into it); its texts are
// interned in the process's string pool.
TEST(Database, Properties) {
  testDb();
  DB own(16);
  DB* db = &own;
  ScopedLock lock(&ourLock, "test:1");
  const i32 next = db->propertyTable->ids.peek();
  const i32 nameId = db->setProperty("test.property", 5);
  const i32 index = db->findProperty(nameId);
  EXPECT_EQ(index, next);
  // Going from generation 1 to 4 tells an old stamp from a new one.
  db->generation = 4;
  db->setProperty("test.property", 5);
  // Setting the same value again leaves the stamp at 1; only a changed value is stamped with the
  // current generation.
  EXPECT_EQ(db->propertyTable->record(index, false)->stamp, 1);
  db->setProperty("test.property", 6);
  EXPECT_EQ(db->propertyTable->record(index, false)->stamp, 4);
  EXPECT_EQ(db->propertyTable->record(index, false)->value, 6);
  EXPECT_EQ(db->findProperty(intern("test.no.such.property", false)), -1);
}

TEST(Database, ThreadFrameIndex) {
  testDb();  // the pseudo thread of the oldest finished threads
  DB own(16);
  DB* db = &own;
  ScopedLock lock(&ourLock, "test:2");
  ThreadFrameIndex* tfi = db->tfi;
  const i32 thread = 40;
  const i32 tableNext = db->threadFrameTable->ids.peek();
  // With false as the last argument this is a pure lookup: it returns -1, takes no index from the
  // table and does not extend perThread to this thread.
  EXPECT_EQ(tfi->getOrCreate(thread, 7, false), -1);
  EXPECT_EQ(db->threadFrameTable->ids.peek(), tableNext);
  EXPECT_LE(tfi->perThread.size, thread);

  const i32 a = tfi->getOrCreate(thread, 7, true);
  const i32 b = tfi->getOrCreate(thread, 5000, true);  // beyond the map's first 2048 frames
  EXPECT_EQ(tfi->getOrCreate(thread, 7, true), a);
  EXPECT_EQ(tfi->getOrCreate(thread, 5000, false), b);
  EXPECT_EQ(tfi->perThread[thread]->chunkCount, 30);
  const ThreadFrameRecord* tf = db->threadFrameTable->record(a, false);
  EXPECT_EQ(tf->threadIndex, thread);
  EXPECT_EQ(tf->frame, 7);

  *db->cpuProfilingTable->record(a, true) = CpuProfilingRecord{1, 100, 2};
  *db->cpuProfilingTable->record(b, true) = CpuProfilingRecord{1, 50, 1};
  *db->allocInfoTable->record(b, true) = AllocInfoRecord{1, 3, 48, 9};
  // The oldest finished threads already hold time for frame 7.
  const i32 oldest = oldestFinishedThreads->threadIndex;
  *db->cpuProfilingTable->record(tfi->getOrCreate(oldest, 7, true), true) = CpuProfilingRecord{1, 1000, 10};

  // From here on a record written by the flush carries 3 and a released one -3.
  db->generation = 3;
  // Moves the sums of each frame of the thread to the same frame of the oldest finished threads,
  // releases the thread's indexes and drops its map. The indexes are shared by the thread-frame,
  // CPU and allocation tables, so all three have to be released together.
  tfi->flushToOldest(thread);
  EXPECT_EQ(tfi->getOrCreate(thread, 7, false), -1);
  EXPECT_EQ(tfi->perThread[thread], nullptr);
  // Only b can be checked as released, since a is in use again by the end of the flush.
  EXPECT_EQ(db->threadFrameTable->stampOf(b), -3);
  EXPECT_EQ(db->cpuProfilingTable->stampOf(b), -3);
  // A released record is zeroed as well as stamped, so that the next owner of the index starts
  // from nothing.
  EXPECT_EQ(db->cpuProfilingTable->record(b, false)->timeNs, 0);
  EXPECT_EQ(db->allocInfoTable->record(b, false)->size, 0);
  EXPECT_EQ(db->allocInfoTable->stampOf(b), -3);

  const CpuProfilingRecord* sum7 = db->cpuProfilingTable->record(tfi->getOrCreate(oldest, 7, false), false);
  // Frame 7 existed on both sides, so the values add up: 1000 + 100 ns and 10 + 2 counts.
  EXPECT_EQ(sum7->timeNs, 1100);
  EXPECT_EQ(sum7->count, 12);
  EXPECT_EQ(sum7->stamp, 3);
  const i32 o5000 = tfi->getOrCreate(oldest, 5000, false);
  // Frame 7's index was released first and is the one handed out again.
  EXPECT_EQ(o5000, a);
  // The oldest finished threads had no entry for frame 5000, so one was made during the flush. It
  // took the index that frame 7 of thread 40 had just given back.
  EXPECT_EQ(db->threadFrameTable->record(a, false)->threadIndex, oldest);
  EXPECT_EQ(db->threadFrameTable->stampOf(a), 3);
  // Index a held 100 ns for frame 7 before. Had it not been zeroed on release, this would read
  // 150.
  EXPECT_EQ(db->cpuProfilingTable->record(o5000, false)->timeNs, 50);
  const AllocInfoRecord* alloc = db->allocInfoTable->record(o5000, false);
  EXPECT_EQ(alloc->count, 3);
  EXPECT_EQ(alloc->size, 48);
  // Count and size move over, but the age sum of 9 does not.
  EXPECT_EQ(alloc->ageSum, 0);
  // Covers both ways of having no map: thread 40 has an entry that is now null, and thread 1000
  // was never given one.
  tfi->flushToOldest(thread);  // no map: nothing
  tfi->flushToOldest(1000);
  // More than the pointer array alone (8 bytes per place), because the map of the oldest finished
  // threads still exists and is counted.
  EXPECT_GT(tfi->memorySize(), 8 * tfi->perThread.capacity + 8);
  // A negative thread index is caught by the bounds check of the vector, so only the start of that
  // message is compared.
  EXPECT_EQ(fatalLineOf([&] { tfi->getOrCreate(-1, 1, true); }).rfind("error at ZVector:5: op=zvector::[] -1", 0), 0u);
}

}  // namespace
