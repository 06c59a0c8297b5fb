// Thread records without a JVM: naming rules, registry numbers and the
// ThreadRecord they write. (Names read from a real JVM: the jvm tests.)
#include "DbTestSupport.h"
#include "database/ThreadInfo.h"
#include "foundation/LogCapture.h"
#include "foundation/ScopedLock.h"

namespace {

TEST(ThreadInfo, NamePredicates) {
  struct Row {
    const char* name;
    bool agent;
    bool skipped;
    bool service;
  };
  // The predicates nest: a service thread is also an agent thread, and an agent thread is also
  // skipped. The reverse does not hold, as the exit listener is skipped without being an agent
  // thread. A number after the name changes nothing, while the bare prefix without its hyphen is
  // an ordinary name.
  const Row rows[] = {
      {"ZORAgent-CpuSampler", true, true, true},
      {"ZORAgent-CpuSampler-2", true, true, true},
      {"ZORAgent-AsyncSamplingEventsProcessor", true, true, true},
      {"ZORAgent-OomeSnapshotDetector", true, true, true},
      {"ZORAgent-Other", true, true, false},
      {"ZOR-Process-Exit-Listener", false, true, false},
      {"ZOR-Process-Exit-Listener-17", false, true, false},
      {"ZORAgent", false, false, false},
      {"main", false, false, false},
      {"", false, false, false},
  };
  for (const Row& r : rows) {
    const ZString name(r.name);
    EXPECT_EQ(isAgentThreadName(name), r.agent) << r.name;
    EXPECT_EQ(isSkippedThreadName(name), r.skipped) << r.name;
    EXPECT_EQ(isAgentServiceThreadName(name), r.service) << r.name;
  }
}

TEST(ThreadInfo, RegistryNumbersAndRecord) {
  DB* db = testDb();
  ScopedLock lock(&ourLock, "test:1");
  const u32 serialBefore = threadSerialCounter;
  auto* t = new ThreadInfo(ZString("ZORAgent-CpuSampler"), ZString("system"), 0, 4242, nullptr, true);
  EXPECT_EQ(static_cast<u32>(t->serial), serialBefore + 1);
  EXPECT_EQ(threadsBySerial.values[threadsBySerial.indexOf(t->serial)], t);
  EXPECT_TRUE(t->namesKnown);
  EXPECT_TRUE(t->isAgentThread && t->skipThread && t->isAgentServiceThread);
  EXPECT_EQ(t->pendingLine, 0);
  EXPECT_EQ(t->seenEventGeneration, -1);
  EXPECT_EQ(t->lastSampledFrame, -1);
  EXPECT_EQ(t->nameId, -1);
  EXPECT_FALSE(t->lookedUp);
  EXPECT_EQ(t->cpuTimeNs(), 0);  // neither handle nor reference

  const ThreadRecord* r = db->threadTable->record(t->threadRecordIndex, false);
  ASSERT_NE(r, nullptr);
  // The constructor writes the group to the record but not yet the name, which stays 0 until
  // updateThreadRecord runs.
  EXPECT_EQ(r->nameId, 0);
  EXPECT_STREQ(db->stringTable->record(r->groupNameId, false)->text, "system");
  EXPECT_EQ(r->threadId, 4242);
  EXPECT_EQ(r->daemon, 1);
  EXPECT_EQ(r->startTimeNs, 0);
  EXPECT_EQ(r->threadIndex, t->threadIndex);
  EXPECT_EQ(r->serial, t->serial);

  // The names known at construction, group and daemon flag included, reach
  // the record; an unchanged name writes nothing again.
  const i32 g = db->generation + 5;
  db->generation = g;
  t->updateThreadRecord(db);
  EXPECT_STREQ(db->stringTable->record(r->nameId, false)->text, "ZORAgent-CpuSampler");
  EXPECT_STREQ(db->stringTable->record(r->groupNameId, false)->text, "system");
  EXPECT_EQ(r->daemon, 1);
  EXPECT_EQ(r->stamp, g);
  // Moving the generation on makes a needless write visible: the stamp would become g + 1 instead
  // of staying at g.
  db->generation = g + 1;
  t->updateThreadRecord(db);
  EXPECT_EQ(r->stamp, g);
  t->setName(ZString("worker"));
  // The flags follow the current name, so renaming an agent thread turns it into an ordinary one.
  EXPECT_FALSE(t->isAgentThread || t->skipThread || t->isAgentServiceThread);
  t->updateThreadRecord(db);
  EXPECT_STREQ(db->stringTable->record(r->nameId, false)->text, "worker");
  EXPECT_EQ(r->stamp, g + 1);
  EXPECT_EQ(fatalLineOf([&] { t->updateThreadRecord(nullptr); }), "error at ThreadInfo:212: assertion failed: value is NULL");

  CpuProfilingRecord& cpu = t->cpuRecordOf(3);
  // The lookup does not create, so it finds the record because cpuRecordOf has just made it.
  // Comparing addresses shows that both ways lead to the same record.
  EXPECT_EQ(&cpu, db->cpuProfilingTable->record(db->tfi->getOrCreate(t->threadIndex, 3, false), true));

  t->nativeAllocationCounter = 5;
  t->createdObjectSize = 64;
  // Deleting the thread adds its counters to the totals of the process. These totals carry over
  // from other threads, so the test compares differences, 5 and 64, and not absolute values.
  const i64 natives = finishedNativeAllocationTotal;
  const i64 created = finishedCreatedObjectSizeTotal;
  const i32 serial = t->serial;
  t->nodeToFrameMap().put(1, 2);
  delete t;
  EXPECT_EQ(threadsBySerial.indexOf(serial), -1);
  EXPECT_EQ(finishedNativeAllocationTotal, natives + 5);
  EXPECT_EQ(finishedCreatedObjectSizeTotal, created + 64);
}

TEST(ThreadInfo, EmptyNameIsNotKnownAndNoDatabaseIsFatal) {
  testDb();
  ScopedLock lock(&ourLock, "test:2");
  // Declared after the lock, so it is destroyed while the lock is still held.
  ThreadInfo t(ZString(), ZString(), 0, 0, nullptr, false);
  EXPECT_FALSE(t.namesKnown);
  EXPECT_EQ(fatalLineOf([&] { t.refreshNames(nullptr, nullptr, false); }),
            "error at ThreadInfo:164: assertion failed: value is NULL");
  DB* saved = ourDb;
  ourDb = nullptr;
  EXPECT_EQ(fatalLineOf([] { ThreadInfo u(ZString("x"), ZString(), 0, 0, nullptr, false); }),
            "error at ThreadInfo:84: db is NULL");
  // Put back before t is destroyed and before other tests use the database of the process.
  ourDb = saved;
}

}  // namespace
