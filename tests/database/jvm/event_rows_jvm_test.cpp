// Event-table rows written by Java threads through the agent's own natives, in
// the embedded JVM: row ids over racing writers, the writer's thread serial,
// the frame of a row created inside a probe callback, the refusals of agent
// threads, and the creation natives with their codes.
#include <gtest/gtest.h>
#include <jni.h>
#include <jvmti.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "DbJvm.h"
#include "core/CallbackNatives.h"
#include "database/DB.h"
#include "database/EventTable.h"
#include "database/EventTableOperations.h"
#include "database/PlayerEventAdding.h"
#include "database/StringPool.h"
#include "database/ThreadEventBuffer.h"
#include "database/ThreadInfo.h"
#include "database/ZFrameStorage.h"
#include "database/ZMethod.h"
#include "foundation/JavaGlobals.h"
#include "foundation/LogCapture.h"
#include "foundation/ScopedLock.h"
#include "instrumentation/Probes.h"

namespace {

using zortest::jvmEnv;

// An unknown id or a missing text gives an empty string, so comparisons with a real name fail
// without touching a null pointer.
std::string text(i32 id) {
  const StringRecord* r = ourDb->stringTable->record(id, false);
  return r == nullptr || r->text == nullptr ? "" : r->text;
}

// The rows of a table, by row id.
std::map<i32, EventRecord*> rowsOf(i32 table) {
  // Maps to pointers into the database's own records, not copies. A row id that occurred twice
  // would keep one entry, so the size of the map counts distinct ids.
  std::map<i32, EventRecord*> rows;
  ourDb->eventTable->forEachRecord([&](i32, EventRecord& r) {
    if (r.stamp >= 1 && r.tableId == table) rows[r.rowId] = &r;
  });
  return rows;
}

// Binds the agent's natives to the Java class RowFixture, so that the tests and the fixture's own
// threads call them through real Java frames. Rows of live threads wait in their buffers until
// replayAll; those of ended threads were replayed by their end event.
class EventRowsJvm : public ::testing::Test {
 protected:
  void SetUp() override {
    env = jvmEnv;
    ASSERT_EQ(env->PushLocalFrame(64), 0);
    fixture = env->FindClass("zortest/RowFixture");
    ASSERT_NE(fixture, nullptr);
    // Static because gtest makes a new fixture object for each test, while one registration lasts
    // as long as the Java class is loaded.
    static bool registered = false;
    if (!registered) {
      // Names and signatures must match native methods declared in RowFixture, otherwise
      // RegisterNatives fails. The casts are there because the JNI struct takes non-const char
      // pointers.
      const JNINativeMethod natives[] = {
          {const_cast<char*>("createEventTable"), const_cast<char*>("(Ljava/lang/String;Ljava/lang/String;)I"),
           reinterpret_cast<void*>(&Java_com_zorvane_runtime_Callback_createEventTable)},
          {const_cast<char*>("createEventTableRow"), const_cast<char*>("(I)I"),
           reinterpret_cast<void*>(&Java_com_zorvane_runtime_Callback_createEventTableRow)},
          {const_cast<char*>("closeEventTableRow"), const_cast<char*>("(IIZLjava/lang/String;)V"),
           reinterpret_cast<void*>(&Java_com_zorvane_runtime_Callback_closeEventTableRow)},
          {const_cast<char*>("setEventTableStringColumn"), const_cast<char*>("(IIILjava/lang/String;)V"),
           reinterpret_cast<void*>(&Java_com_zorvane_runtime_Callback_setEventTableStringColumn)},
          {const_cast<char*>("setEventTableInt32Column"), const_cast<char*>("(IIII)V"),
           reinterpret_cast<void*>(&Java_com_zorvane_runtime_Callback_setEventTableInt32Column)},
          {const_cast<char*>("getEventTableDescription"), const_cast<char*>("(I)Ljava/lang/String;"),
           reinterpret_cast<void*>(&Java_com_zorvane_runtime_Callback_getEventTableDescription)},
          {const_cast<char*>("messageToTable"),
           const_cast<char*>("(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;)V"),
           reinterpret_cast<void*>(&Java_com_zorvane_runtime_Callback_messageToTable)},
      };
      ASSERT_EQ(env->RegisterNatives(fixture, natives, sizeof natives / sizeof natives[0]), 0);
      registered = true;
    }
  }
  void TearDown() override {
    EXPECT_FALSE(env->ExceptionCheck());
    env->ExceptionClear();
    env->PopLocalFrame(nullptr);
  }

  // Returns what the native returned: a table id from 32 up, or a negative code if the table was
  // refused.
  jint createTable(const char* probe, const std::string& description) {
    jstring p = env->NewStringUTF(probe);
    jstring d = env->NewStringUTF(description.c_str());
    const jint id = env->CallStaticIntMethod(fixture, env->GetStaticMethodID(fixture, "createEventTable",
                                                                            "(Ljava/lang/String;Ljava/lang/String;)I"),
                                             p, d);
    EXPECT_FALSE(env->ExceptionCheck());
    return id;
  }
  // Turns a null result into "<null>" so that it can be compared as text. The characters are
  // copied before they are released.
  std::string description(jint id) {
    auto s = static_cast<jstring>(env->CallStaticObjectMethod(
        fixture, env->GetStaticMethodID(fixture, "getEventTableDescription", "(I)Ljava/lang/String;"), id));
    EXPECT_FALSE(env->ExceptionCheck());
    if (s == nullptr) return "<null>";
    const char* c = env->GetStringUTFChars(s, nullptr);
    std::string out(c);
    env->ReleaseStringUTFChars(s, c);
    return out;
  }
  void message(const char* category, const char* text, const char* detail) {
    env->CallStaticVoidMethod(
        fixture,
        env->GetStaticMethodID(fixture, "messageToTable", "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;)V"),
        env->NewStringUTF(category), env->NewStringUTF(text), env->NewStringUTF(detail));
    EXPECT_FALSE(env->ExceptionCheck());
  }
  // Needed before reading rows that the main thread wrote, since it stays alive and has no end
  // event to replay its buffer.
  static void replayAll() {
    ScopedLock lock(&ourLock, "test:replay");
    processEventsOfAllThreads(lock);
  }

  JNIEnv* env = nullptr;
  jclass fixture = nullptr;
};

// The native runs below onEnter, which runs below caller. The stored frame should be caller's,
// because that is the code being profiled.
TEST_F(EventRowsJvm, ARowCreatedInOnEnterHasTheCallersFrame) {
  const jint table = createTable("zortest.Probe", "Frames\n2\nuptime_ns\n1\nframe\n0\n");
  ASSERT_GE(table, 32);
  const jint row = env->CallStaticIntMethod(fixture, env->GetStaticMethodID(fixture, "caller", "(I)I"), table);
  ASSERT_GT(row, 0);
  replayAll();
  std::map<i32, EventRecord*> rows = rowsOf(table);
  ASSERT_EQ(rows.count(row), 1u);
  // Column numbers count from 0 in the order of the description: uptime_ns is 0 and frame is 1.
  const i32 frame = eventTableOf(ourDb, table)->getIntColumn(rows[row], 1);
  ASSERT_GT(frame, 0);
  ScopedLock lock(&ourLock, "test:frame");
  const MethodRecord* m = ourDb->methodTable->record(methodOfFrame(frame), false);
  EXPECT_EQ(text(m->classId), "zortest.RowFixture");
  EXPECT_EQ(text(m->nameId), "caller") << "the probe callback onEnter and what it called are cut off";
  // Parent 0 means that no frame lies below, which holds because C++ calls caller directly and no
  // Java method stands in between.
  EXPECT_EQ(ourDb->frameTable->record(frame, false)->parent, 0) << "caller is the only Java frame below";
}

// Each writer puts its own number into column 2, and the test compares that with the thread serial
// in column 1. A row filed under the wrong thread would give a writer a second serial.
TEST_F(EventRowsJvm, RacingWritersGetUniqueIdsAndTheirOwnSerial) {
  const jint table = createTable("zortest.Probe",
                                 "Race\n5\nuptime_ns\n1\nthread\n0\nwriter\n0\nuptime_ns.end\n1\nexception_str\n2\n");
  ASSERT_GE(table, 32);
  constexpr i32 kThreads = 8;
  constexpr i32 kRows = 3000;
  auto ids = static_cast<jobjectArray>(env->CallStaticObjectMethod(
      fixture, env->GetStaticMethodID(fixture, "race", "(III)[[I"), table, kThreads, kRows));
  ASSERT_FALSE(env->ExceptionCheck());
  std::set<i32> all;
  for (jsize t = 0; t < kThreads; t++) {
    auto one = static_cast<jintArray>(env->GetObjectArrayElement(ids, t));
    std::vector<jint> v(kRows);
    env->GetIntArrayRegion(one, 0, kRows, v.data());
    all.insert(v.begin(), v.end());
  }
  // 8 threads with 3000 rows each make 24000 ids. An id given out twice would shrink the set and
  // fail here.
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kRows));
  // 0 is the answer for a refused row, so no writer was turned away.
  EXPECT_EQ(all.count(0), 0u);

  // The writers have ended: their buffers were replayed at their end.
  ScopedLock lock(&ourLock, "test:race");
  EventTable* t = eventTableOf(ourDb, table);
  std::map<i32, std::set<i32>> serialsOfWriter;
  i32 texts = 0;
  std::map<i32, EventRecord*> rows = rowsOf(table);
  EXPECT_EQ(rows.size(), static_cast<size_t>(kThreads * kRows));
  for (const auto& [id, r] : rows) {
    EXPECT_EQ(all.count(id), 1u);
    serialsOfWriter[t->getIntColumn(r, 2)].insert(t->getIntColumn(r, 1));
    // Column 3 is the end time and column 0 the start time of the same row.
    EXPECT_GE(t->getLongColumn(r, 3), t->getLongColumn(r, 0));
    if (t->getIntColumn(r, 4) != 0) {
      texts++;
      // rfind with position 0 looks only at the beginning, so this is a test for the prefix "text
      // ".
      EXPECT_EQ(text(t->getIntColumn(r, 4)).rfind("text ", 0), 0u);
    }
  }
  // Half of 24000 is 12000; string id 0 stands for a row without a text.
  EXPECT_EQ(texts, kThreads * kRows / 2) << "odd rows were closed with a text, even ones with null";
  std::set<i32> serials;
  for (const auto& [writer, s] : serialsOfWriter) {
    ASSERT_EQ(s.size(), 1u) << "writer " << writer;
    serials.insert(*s.begin());
  }
  // One serial for each writer isn't enough if two writers share it, so the eight serials must
  // differ as well and must not include that of the main thread.
  EXPECT_EQ(serials.size(), static_cast<size_t>(kThreads));
  EXPECT_EQ(serials.count(0), 0u);
  EXPECT_EQ(serials.count(threadInfoOf(env, nullptr)->serial), 0u);
}

TEST_F(EventRowsJvm, AgentThreadsWriteOnlyMessages) {
  // The first message creates the table and sets messageTableId, which the agent thread is given
  // below.
  message("Test", "makes the Message table", "");
  const i32 messages = messageTableId.load();
  ASSERT_GE(messages, 32);
  const jint table = createTable("zortest.Probe", "Agent rows\n1\nuptime_ns\n1\n");
  auto rows = static_cast<jintArray>(env->CallStaticObjectMethod(
      fixture, env->GetStaticMethodID(fixture, "fromAgentThread", "(II)[I"), table, messages));
  ASSERT_FALSE(env->ExceptionCheck());
  // Starts at -1, so that a refusal, which is 0, can't be mistaken for an element that was not
  // filled in.
  jint got[2] = {-1, -1};
  env->GetIntArrayRegion(rows, 0, 2, got);
  EXPECT_EQ(got[0], 0);
  EXPECT_GT(got[1], 0);
}

TEST_F(EventRowsJvm, FirstMessagesAtOnceMakeOneTable) {
  // Counts by name over the ids 32 to 127. Two racing creators would leave two tables called
  // Message, which messageTableId alone couldn't show.
  auto messageTables = [] {
    i32 n = 0;
    for (i32 id = 32; id < 128; id++) {
      EventTable* t = eventTableOf(ourDb, id);
      n += t != nullptr && std::string(t->name.text) == "Message" ? 1 : 0;
    }
    return n;
  };
  const i32 saved = messageTableId.load();
  const i32 before = messageTables();
  // -2 means that no table has been tried yet, so the threads started below meet the first-message
  // case although an earlier test may already have made a table.
  messageTableId = -2;
  env->CallStaticVoidMethod(fixture, env->GetStaticMethodID(fixture, "messagesAtOnce", "(I)V"), 8);
  ASSERT_FALSE(env->ExceptionCheck());
  EXPECT_EQ(messageTables(), before + 1);
  ScopedLock lock(&ourLock, "test:messages");
  // Eight rows under the one new id show that the threads that lost the race used the winner's
  // table and dropped no message.
  EXPECT_EQ(rowsOf(messageTableId.load()).size(), 8u);
  // Puts the earlier table back for the tests that follow.
  messageTableId = saved;
}

TEST_F(EventRowsJvm, CreationCodesDescriptionsAndTheProbesList) {
  TopProbe* probe = getOrCreateTopProbe(ZString("zortest.CodesProbe"));
  const std::string good = "T\n1\nuptime_ns\n1";
  // An inner class and the spelling with a slash both belong to the top-level probe
  // zortest.CodesProbe, so these ids appear in its list below.
  const jint first = createTable("zortest.CodesProbe$Inner", good);
  ASSERT_GE(first, 32);
  EXPECT_EQ(createTable("zortest/CodesProbe", good), first + 1);
  // Each description breaks one rule. For example, "T\n2\nuptime_ns\n1" announces two columns but
  // gives one, which is -6, and "T\n1\nuptime_ns" leaves out the type, which is -7.
  const std::pair<const char*, jint> bad[] = {
      {"", -3}, {"T", -4}, {"T\n0", -5}, {"T\n2\nuptime_ns\n1", -6}, {"T\n1\nuptime_ns", -7},
      {"T\n1\nuptime_ns\n6", -8}, {"T\n1\nthread\n1", -9}, {"T\n3\nuptime_ns\n1\n40\n3\n41\n3", -9}};
  for (const auto& [d, code] : bad) EXPECT_EQ(createTable("zortest.CodesProbe", d), code) << d;
  // Eight refused tables came in between, yet the next id is first + 2.
  EXPECT_EQ(createTable("zortest.CodesProbe", good), first + 2) << "failures use no id";
  std::vector<i32> expected = {first, first + 1};
  // The probe's list keeps failures too, in call order: two ids, eight codes and one id make
  // eleven entries.
  for (const auto& b : bad) expected.push_back(b.second);
  expected.push_back(first + 2);
  EXPECT_EQ(std::vector<i32>(probe->eventTableIds.data, probe->eventTableIds.data + probe->eventTableIds.size),
            expected);

  EXPECT_EQ(description(first), good);
  // 31 lies just below the first id and 128 just above the last; the id after them is in range but
  // not handed out yet.
  EXPECT_EQ(description(31), "<null>");
  EXPECT_EQ(description(128), "<null>");
  EXPECT_EQ(description(ourDb->nextEventTableId), "<null>");
}

// Run in a JVM of its own: it takes every id.
TEST_F(EventRowsJvm, NoIdsLeft) {
  TopProbe* probe = getOrCreateTopProbe(ZString("zortest.FullProbe"));
  jint id = 0;
  // Creates tables until the first result that is not positive; with 127 as the last id that is
  // the exhaustion code -1.
  while ((id = createTable("zortest.FullProbe", "Full\n1\nuptime_ns\n1\n")) > 0) {
  }
  EXPECT_EQ(id, -1);
  EXPECT_EQ(ourDb->nextEventTableId, 128);
  const i32 listed = probe->eventTableIds.size;
  EXPECT_EQ(createTable("zortest.FullProbe", "Full\n1\nuptime_ns\n1\n"), -1);
  // Unlike the codes -3 to -9 for a bad description, running out of ids leaves no entry in the
  // list, so the values below are valid ids.
  EXPECT_EQ(probe->eventTableIds.size, listed) << "-1 is not entered";
  for (i32 i = 0; i < listed; i++) EXPECT_GE(probe->eventTableIds.get(i), 32);

  // The message channel closes for good.
  ASSERT_EQ(messageTableId.load(), -2);
  const i32 pending = threadInfoOf(env, nullptr)->eventCount.load();
  message("Test", "no table", "");
  message("Test", "still no table", "");
  // The first message finds no free id and turns -2 into -1. The second one leaves it there, and
  // neither adds a word to the thread's buffer.
  EXPECT_EQ(messageTableId.load(), -1);
  EXPECT_EQ(threadInfoOf(env, nullptr)->eventCount.load(), pending) << "no rows";
}

TEST_F(EventRowsJvm, LogMessagesAndClearing) {
  const jint a = createTable("zortest.Probe", "Cleared A\n1\nuptime_ns\n1\n");
  // The second column is named by the id of table a and has type 3, which ties B to A. With a = 40
  // the description ends in "40\n3\n".
  const jint b = createTable("zortest.Probe", "Cleared B\n2\nuptime_ns\n1\n" + std::to_string(a) + "\n3\n");
  LogCapture log;
  // Called directly from C++ with a null class, since SetUp doesn't register these natives with
  // the Java fixture.
  Java_com_zorvane_runtime_Callback_messageToLogFile(env, nullptr, env->NewStringUTF(""));
  Java_com_zorvane_runtime_Callback_messageToLogFile(env, nullptr, env->NewStringUTF("to the log only"));
  Java_com_zorvane_runtime_Callback_clearEventTables(env, nullptr, env->NewStringUTF("Cleared A"));
  ASSERT_FALSE(env->ExceptionCheck());
  const std::vector<std::string> lines = log.messages();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "to the log only") << "an empty text writes nothing";
  // Only A is named in the request, yet both tables are listed as cleared, because B refers to A.
  EXPECT_NE(log.text().find("Tables cleared: Cleared A\n\nActually cleared:\n#" + std::to_string(a) + " Cleared A\n#" +
                            std::to_string(b) + " Cleared B\n"),
            std::string::npos)
      << log.text();
}

}  // namespace
