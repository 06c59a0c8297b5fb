// Frame keys and code points, snapshot values and the database handles.
#include <jni.h>

#include "DbTestSupport.h"
#include "database/CodePointStorage.h"
#include "database/TelemetryHelper.h"
#include "foundation/LogCapture.h"
#include "foundation/ScopedLock.h"

// Tests the packing of a method id and a line into one 32-bit key, the storing of named telemetry
// values as snapshot records, and the native create and delete pair. codePointOf packs small pairs
// into the key itself and gives larger ones a record in codePointTable, whose index then becomes
// the key. The tests share the process's database, so they take the next free index from peek()
// and count on from there instead of expecting fixed indexes.
extern "C" jlong Java_com_zorvane_Natives_createDatabaseImpl(JNIEnv*, jobject, jstring);
extern "C" void Java_com_zorvane_Natives_deleteDatabaseImpl(JNIEnv*, jobject, jlong);

namespace {

TEST(CodePoints, FrameKeys) {
  DB* db = testDb();
  ScopedLock lock(&ourLock, "test:1");
  EXPECT_EQ(codePointOf(5, 0), 5u);
  EXPECT_EQ(codePointOf(5, -1), 5u);
  EXPECT_EQ(codePointOf(5, 10), 0xC0500005u);
  EXPECT_EQ(codePointOf(0x7FFFF, 2047), 0xC0000000u | (2047u << 19) | 0x7FFFFu);

  // Pairs that no earlier run of this test made records for.
  static i32 round = 0;
  const i32 bigMethodId = 0x5A000000 + round;
  const i32 bigLineNumber = 0x5A0000 + round;
  round++;
  // Asked for before peek(), because in the first run it may make a record, which would shift the
  // two indexes expected below.
  const u32 noMethod = codePointOf(0, 0);  // the same record in every run
  const i32 records = db->codePointTable->ids.peek();
  const u32 bigMethod = codePointOf(bigMethodId, 1);
  const u32 bigLine = codePointOf(5, bigLineNumber);
  for (u32 key : {bigMethod, bigLine, noMethod}) {
    // Top bits 10 mean that the other 31 bits are a record index, while 11 marks a packed pair.
    // One pair has too large a method id, one too large a line, and method 0 gets a record too.
    EXPECT_EQ(key & 0xC0000000u, 0x80000000u) << std::hex << key;
  }
  EXPECT_EQ(bigMethod & 0x7FFFFFFF, static_cast<u32>(records));
  EXPECT_EQ(bigLine & 0x7FFFFFFF, static_cast<u32>(records + 1));
  const CodePointRecord* r = db->codePointTable->record(static_cast<i32>(bigLine & 0x7FFFFFFF), false);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->methodId, 5);
  EXPECT_EQ(r->line, bigLineNumber);
  EXPECT_EQ(r->stamp, db->generation);
  const CodePointRecord* zero = db->codePointTable->record(static_cast<i32>(noMethod & 0x7FFFFFFF), false);
  EXPECT_EQ(zero->methodId, 0);
  EXPECT_EQ(zero->line, 0);

  // The same pair finds its record again.
  EXPECT_EQ(newCodePoint(5, bigLineNumber), bigLine);
  EXPECT_EQ(codePointOf(5, bigLineNumber), bigLine);
  EXPECT_EQ(db->codePointTable->ids.peek(), records + 2);
  // Negative lines are keyed by their unsigned 32 bits.
  const u32 negative = newCodePoint(7, -3);
  EXPECT_NE(negative, newCodePoint(7, 3));
  EXPECT_EQ(newCodePoint(7, -3), negative);
}

TEST(CodePoints, SnapshotValues) {
  DB* db = testDb();
  const i32 first = db->snapshotTable->ids.peek();
  // 1 << 40 does not fit into 32 bits, so a narrowed value would show.
  addTelemetryValue(ZString("heap.used"), 1LL << 40);
  addTelemetryValue(ZString("heap.used"), -1);
  const SnapshotRecord* a = db->snapshotTable->record(first, false);
  const SnapshotRecord* b = db->snapshotTable->record(first + 1, false);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(a->value, 1LL << 40);
  EXPECT_EQ(b->value, -1);
  EXPECT_EQ(a->nameId, b->nameId);
  EXPECT_STREQ(db->stringTable->record(a->nameId, false)->text, "heap.used");
  EXPECT_EQ(a->stamp, db->generation);

  DB* saved = ourDb;
  ourDb = nullptr;
  // fatalLineOf returns the logged line of the failure, so the test goes on and can restore ourDb.
  EXPECT_EQ(fatalLineOf([] { addTelemetryValue(ZString("x"), 1); }), "error at TelemetryHelper:11: db is NULL");
  ourDb = saved;
}

TEST(DatabaseHandles, CreateAndDelete) {
  const jlong handle = Java_com_zorvane_Natives_createDatabaseImpl(nullptr, nullptr, nullptr);
  ASSERT_NE(handle, 0);
  // The handle is the address of a ZString on the heap, empty for a null jstring. It stays
  // allocated until it is passed to the delete function.
  ZString* text = reinterpret_cast<ZString*>(static_cast<intptr_t>(handle));
  EXPECT_EQ(text->length, 0);
  text->append("a text long enough to need a heap buffer of its own");
  Java_com_zorvane_Natives_deleteDatabaseImpl(nullptr, nullptr, handle);  // the sanitizers see it freed
  Java_com_zorvane_Natives_deleteDatabaseImpl(nullptr, nullptr, 0);       // ignored
}

}  // namespace
