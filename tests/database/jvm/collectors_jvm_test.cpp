// Monitor profiling, exception telemetry, thread end and the recording
// controls in a real JVM embedded in this binary, with the agent itself
// loaded (its Agent_OnLoad, through the trampoline agent): the Java test
// programs run the scenes, the Callback natives are called as the runtime
// calls them, and the tests read the agent's database. Run with
// -Xcheck:jni.
#include <gtest/gtest.h>
#include <jni.h>
#include <jvmti.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "EmbeddedAgentTests.h"
#include "EmbeddedJvm.h"
#include "JvmRunner.h"
#include "core/CallbackNatives.h"
#include "core/ExceptionEvents.h"
#include "core/JvmtiAgent.h"
#include "database/DB.h"
#include "database/EventTable.h"
#include "database/Exceptions.h"
#include "database/Monitors.h"
#include "database/ThreadEnd.h"
#include "database/ThreadEventBuffer.h"
#include "database/ThreadInfo.h"
#include "database/ZFrameStorage.h"
#include "foundation/JavaGlobals.h"
#include "foundation/LogCapture.h"
#include "foundation/ScopedLock.h"
#include "instrumentation/AllocationRecording.h"
#include "state/JavaGlobals.h"
#include "state/Options.h"

namespace {

// One JVM with the agent loaded serves all tests here. A scene runs Java code whose events wait in
// per-thread buffers until a replay turns them into records of ourDb, which a test then reads
// under ourLock, finding threads by serial. The Callback natives switch the recordings, whose
// state shows as bits of statusWord. Recordings and records outlast a test, so a test either copes
// with what earlier ones left or restarts, clears or measures a difference. main fills in the
// options before it creates the JVM, because the agent reads them while it loads.
JavaVM* vm = nullptr;
JNIEnv* env = nullptr;
std::string agentOptions;
std::string logDir;

// Agent_OnLoad takes a non-const char*, hence the cast. The text belongs to the global
// agentOptions, so it outlives the call.
jint onLoad(JavaVM* javaVm) { return Agent_OnLoad(javaVm, const_cast<char*>(agentOptions.c_str()), nullptr); }

constexpr const char* kSceneLock = "com.zorvane.testprogs.MonitorScenes$SceneLock";
constexpr const char* kSceneException = "com.zorvane.testprogs.ExceptionScenes$SceneException";

std::string textOf(const ZString& s) { return std::string(s.text, static_cast<size_t>(s.length)); }

std::string stringOf(i32 id) {
  const StringRecord* r = ourDb->stringTable->record(id, false);
  return r == nullptr || r->text == nullptr ? "<none>" : r->text;
}

// "Class.method:line" of a frame made by stackNodeWithLine (a line frame
// below its method's frame), or "Class.method" of a method frame.
std::string frameText(i32 frame) {
  if (frame <= 0) return "<root>";
  const FrameRecord* f = ourDb->frameTable->record(frame, false);
  if (f == nullptr) return "<no frame>";
  i32 line = 0;
  i32 method = methodOfFrameKey(f->key);
  // A line frame carries lineMethodId in place of a real method: its key is used for the line, and
  // the method comes from the parent frame.
  if (method == lineMethodId) {
    const u32 key = f->key;
    if ((key & 0xC0000000u) == 0xC0000000u) {
      line = static_cast<i32>((key >> 19) & 0x7FF);
    } else if ((key & 0x80000000u) != 0) {
      line = ourDb->codePointTable->record(static_cast<i32>(key & 0x7FFFFFFF), false)->line;
    }
    method = methodOfFrame(f->parent);
  }
  const MethodRecord* m = ourDb->methodTable->record(method, false);
  std::string text = m == nullptr ? "<no method>" : stringOf(m->classId) + "." + stringOf(m->nameId);
  // A line of 0 means the key held none, and the text then has no colon; callers that look for
  // "method:" as a prefix thereby also check that a line was recorded.
  return line > 0 ? text + ":" + std::to_string(line) : text;
}

// The serial of the ended or live thread with that name (0 when none).
i32 serialNamed(const std::string& name) {
  i32 serial = 0;
  ourDb->threadTable->forEachRecord([&](i32, ThreadRecord& r) {
    // The walk does not stop at a match, so when several threads had the same name the last record
    // visited wins. Records with a stamp of 0 or less are passed over.
    if (r.stamp > 0 && r.nameId != 0 && stringOf(r.nameId) == name) serial = r.serial;
  });
  // The live threads are looked at when no ThreadRecord bears the name. A slot's key may be read
  // only if its state is zslotFull.
  if (serial == 0) {
    for (i32 s = 0; s < allThreads.capacity; s++) {
      if (allThreads.states[s] == zslotFull && textOf(allThreads.keys[s]->name) == name) {
        serial = allThreads.keys[s]->serial;
      }
    }
  }
  return serial;
}

// The thread's records on the scenes' lock (class loading and class
// initialisation add monitors of their own now and then).
std::vector<MonitorRecord> monitorsOf(i32 serial) {
  // The records are copied out, so the result does not change with the table. The callers hold
  // ourLock during the walk.
  std::vector<MonitorRecord> out;
  ourDb->monitorTable->forEachRecord([&](i32, MonitorRecord& r) {
    if (r.stamp > 0 && r.threadSerial == serial && stringOf(r.monitorClassId) == kSceneLock) out.push_back(r);
  });
  return out;
}

// className is the dotted name, as in kSceneException, not the slashed form that FindClass takes.
std::vector<ExceptionRecord> exceptionsOf(i32 serial, const std::string& className) {
  std::vector<ExceptionRecord> out;
  ourDb->exceptionTable->forEachRecord([&](i32, ExceptionRecord& r) {
    if (r.stamp > 0 && r.threadSerial == serial && stringOf(r.classNameId) == className) out.push_back(r);
  });
  return out;
}

// Takes ourLock itself and releases it on return, so a test calls this before it takes its own
// lock to read the tables. Without it the events of a scene may still be in the buffers of their
// threads.
void replayAll() {
  ScopedLock lock(&ourLock, "test:replay");
  processEventsOfAllThreads(lock);
}

ThreadInfo* self() { return threadInfoOf(env, nullptr); }

class CollectorsJvm : public ::testing::Test {
 protected:
  // Local references a test leaves behind belong to this frame and go with PopLocalFrame in
  // TearDown, so they do not pile up on the main thread over the run.
  void SetUp() override { ASSERT_EQ(env->PushLocalFrame(64), 0); }
  void TearDown() override {
    EXPECT_FALSE(env->ExceptionCheck());
    // Besides printing the exception, ExceptionDescribe clears it, so one left pending fails this
    // test but does not spoil the JNI calls of the next. The check has to come before it.
    env->ExceptionDescribe();
    env->PopLocalFrame(nullptr);
  }

  // Runs a static Java method to its end on the calling thread. The class name is in slashed form,
  // and an exception that escapes the scene fails the test under the scene's name.
  template <class... A>
  static void callScene(const char* className, const char* name, const char* signature, A... args) {
    jclass c = env->FindClass(className);
    ASSERT_NE(c, nullptr) << className;
    env->CallStaticVoidMethod(c, env->GetStaticMethodID(c, name, signature), args...);
    ASSERT_FALSE(env->ExceptionCheck()) << name;
    env->DeleteLocalRef(c);
  }
  static void monitors(const char* name, const char* signature, jint a = 0, jint b = 0) {
    // Both numbers are passed even to a scene that takes one or none: JNI reads as many arguments
    // as the signature names and ignores the rest. The same goes for exceptions below.
    callScene("com/zorvane/testprogs/MonitorScenes", name, signature, a, b);
  }
  // A time the monitor scenes measured (a static long field of theirs).
  static jlong sceneTime(const char* field) {
    jclass c = env->FindClass("com/zorvane/testprogs/MonitorScenes");
    EXPECT_NE(c, nullptr);
    const jlong value = env->GetStaticLongField(c, env->GetStaticFieldID(c, field, "J"));
    env->DeleteLocalRef(c);
    return value;
  }
  static void exceptions(const char* name, const char* signature, jint a = 0) {
    callScene("com/zorvane/testprogs/ExceptionScenes", name, signature, a);
  }

  // A Callback native as the runtime calls it; the text it returns, or
  // "null".
  static std::string callback(const char* name, const char* signature) {
    jclass c = env->FindClass("com/zorvane/runtime/Callback");
    EXPECT_NE(c, nullptr);
    jmethodID m = env->GetStaticMethodID(c, name, signature);
    std::string result = "null";
    const std::string sig(signature);
    // The last character of the signature tells the return type: "()V" ends in V, and anything
    // else is taken to return a String. A null String stays "null", which is what a start returns
    // when it succeeded.
    if (sig.back() == 'V') {
      env->CallStaticVoidMethod(c, m);
    } else {
      auto text = static_cast<jstring>(env->CallStaticObjectMethod(c, m));
      // GetStringUTFChars must not be called with an exception pending, so that is checked first
      // and reported by the EXPECT below.
      if (text != nullptr && !env->ExceptionCheck()) {
        const char* utf = env->GetStringUTFChars(text, nullptr);
        result = utf;
        env->ReleaseStringUTFChars(text, utf);
        env->DeleteLocalRef(text);
      }
    }
    EXPECT_FALSE(env->ExceptionCheck()) << name;
    env->DeleteLocalRef(c);
    return result;
  }
  static std::string startMonitors() { return callback("startMonitorProfiling", "()Ljava/lang/String;"); }
  static void stopMonitors() { callback("stopMonitorProfiling", "()V"); }
  // Monitor profiling restarted with these internal options (and no other
  // monitor switch).
  static void restartMonitors(const std::vector<std::string>& switches) {
    // The stop comes first because a start while profiling runs is refused with "Already started",
    // and the new switches would then not come with a fresh start.
    stopMonitors();
    ZVector<ZString>& internal = ourOptions.internalOptions;
    // Walking from the end keeps the indexes still to be visited valid when removeRange shifts the
    // later entries down.
    for (i32 i = internal.size - 1; i >= 0; i--) {
      if (internal.get(i).startsWith("_monitors_")) internal.removeRange(i, i + 1);
    }
    for (const std::string& s : switches) internal.add(ZString(s.c_str()));
    ASSERT_EQ(startMonitors(), "null");
  }
};

// ------------------------------------------------------------------ monitors

TEST_F(CollectorsJvm, MonitorsHolderAgainstBlocked) {
  LogCapture log;
  ASSERT_EQ(startMonitors(), "null");
  // The refused second start must leave the first one running; the records checked below come from
  // it.
  EXPECT_EQ(startMonitors(), "Cannot start monitor profiling: Already started");
  constexpr jint kRounds = 20;
  monitors("holderAndBlocked", "(II)V", kRounds, 50);
  // What the scene saw (System.nanoTime reads the agent's clock): the
  // blocked thread's enters, from before each to inside the lock, hold all
  // of its blocked time; it waited through every hold the holder kept after
  // it saw the thread blocked, but for the little the agent spends before it
  // reads the clock (it asks the JVM for the owner first, a safepoint).
  const double windows = static_cast<double>(sceneTime("blockedWindowsNs"));
  const double held = static_cast<double>(sceneTime("heldWhileBlockedNs"));
  // The second argument is the hold in milliseconds: 20 rounds of 50 ms make at least 1e9 ns. This
  // and the next line check the scene's own figures before they serve as bounds.
  ASSERT_GE(held, kRounds * 50e6);
  ASSERT_GE(windows, held);
  replayAll();
  ScopedLock lock(&ourLock, "test");
  const i32 blocked = serialNamed("blocked");
  const i32 holder = serialNamed("holder");
  ASSERT_NE(blocked, 0);
  ASSERT_NE(holder, 0);
  std::vector<MonitorRecord> records = monitorsOf(blocked);
  // Blocks of one thread on the same lock, with the same owner and at the same frame, add up in
  // one record: 20 rounds give one record with count 20. A second record would mean the frame or
  // the owner differed between rounds, so its frame is printed.
  ASSERT_EQ(records.size(), 1u) << (records.size() > 1 ? frameText(records[1].frame) : "");
  const MonitorRecord& r = records[0];
  EXPECT_EQ(r.ownerThread, holder);
  EXPECT_EQ(r.count, kRounds);
  EXPECT_LE(static_cast<double>(r.totalTimeNs), windows);
  // Half of the held time leaves room for what the agent spends before its clock reading: with 1 s
  // held, at least 0.5 s must have been recorded.
  EXPECT_GE(static_cast<double>(r.totalTimeNs), 0.5 * held) << "of " << held << " ns held";
  // rfind with position 0 tests for a prefix. The colon demands a line number but leaves its value
  // open, so edits to the Java source do not break the test.
  EXPECT_EQ(frameText(r.frame).rfind("com.zorvane.testprogs.MonitorScenes.enter:", 0), 0u) << frameText(r.frame);
  // The threads were registered at their start and ended: their records
  // left the live threads, their ThreadRecords keep names and times.
  ourDb->threadTable->forEachRecord([&](i32, ThreadRecord& t) {
    if (t.serial != blocked && t.serial != holder) return;
    EXPECT_GT(t.threadId, 0);
    EXPECT_GT(t.startTimeNs, 0);
    EXPECT_GE(static_cast<double>(t.endTimeNs - t.startTimeNs), held) << "it lived through the rounds";
    // A merged thread's record has threadIndex 0, so a positive index shows that this thread,
    // though ended, still has its own.
    EXPECT_GT(t.threadIndex, 0) << "not merged yet";
  });
  for (i32 s = 0; s < allThreads.capacity; s++) {
    if (allThreads.states[s] == zslotFull) EXPECT_NE(allThreads.keys[s]->serial, blocked);
  }
  const std::string text = log.text();
  EXPECT_TRUE(zortest::inOrder(text, {"Monitor profiling started\n", "Cannot start monitor profiling: Already started\n"}));
}

TEST_F(CollectorsJvm, MonitorsWaitAndTwoBlocked) {
  // An earlier test may have left profiling on, in which case the start is refused; bit 0x80 then
  // shows that it runs, which is all this test needs.
  ASSERT_EQ(startMonitors() == "null" || (statusWord & 0x80) != 0, true);
  monitors("waiter", "(I)V", 30);
  monitors("twoBlocked", "(I)V", 20);
  replayAll();
  ScopedLock lock(&ourLock, "test");
  const i32 waiter = serialNamed("waiter");
  std::vector<MonitorRecord> waits = monitorsOf(waiter);
  ASSERT_EQ(waits.size(), 1u);
  // A wait is recorded with the waiting thread as its own owner, unlike a block, which names the
  // thread that held the lock.
  EXPECT_EQ(waits[0].ownerThread, waiter);
  EXPECT_EQ(waits[0].count, 1);
  // The scene waits 30 ms; 25 ms is accepted, so a slightly early wake-up or a coarse clock does
  // not fail the test.
  EXPECT_GE(waits[0].totalTimeNs, 25000000);
  // The prefix has no colon, so a frame without a line and a method whose name merely begins with
  // wait both pass.
  EXPECT_EQ(frameText(waits[0].frame).rfind("java.lang.Object.wait", 0), 0u) << frameText(waits[0].frame);
  std::vector<MonitorRecord> a = monitorsOf(serialNamed("blockedA"));
  std::vector<MonitorRecord> b = monitorsOf(serialNamed("blockedB"));
  ASSERT_EQ(a.size(), 1u);
  ASSERT_EQ(b.size(), 1u);
  // Both threads block at the same place in the code, so their call paths must end in one shared
  // frame of the tree. The owner is the main thread, which runs the scene and holds the lock.
  EXPECT_EQ(a[0].frame, b[0].frame);
  EXPECT_EQ(a[0].ownerThread, self()->serial);
  EXPECT_EQ(b[0].ownerThread, self()->serial);
}

TEST_F(CollectorsJvm, MonitorsWithoutStacksUseFrameOne) {
  restartMonitors({"_monitors_no_stack"});
  monitors("twoBlocked", "(I)V", 10);
  replayAll();
  ScopedLock lock(&ourLock, "test");
  for (const char* name : {"blockedA", "blockedB"}) {
    std::vector<MonitorRecord> r = monitorsOf(serialNamed(name));
    ASSERT_EQ(r.size(), 1u) << name;
    // Without stacks there is no call path to store, and every block of the scene gets frame 1
    // instead.
    EXPECT_EQ(r[0].frame, 1) << name;
  }
}

TEST_F(CollectorsJvm, MonitorsAsRowsOfThreadBlockAndThreadWait) {
  LogCapture log;
  restartMonitors({"_monitors_probe_enable"});
  monitors("twoBlocked", "(I)V", 10);
  monitors("waiter", "(I)V", 20);
  replayAll();
  ScopedLock lock(&ourLock, "test");
  const i32 block = threadBlockSchema.tableId.load();
  const i32 wait = threadWaitSchema.tableId.load();
  ASSERT_GE(block, 32);
  ASSERT_GE(wait, 32);
  // The log must name the same ids as the schemas hold now, which ties the rows read below to the
  // tables the agent announced.
  EXPECT_NE(log.text().find("table created in native code: \"Thread block\" -> " + std::to_string(block) + "\n"),
            std::string::npos)
      << log.text();
  EXPECT_NE(log.text().find("table created in native code: \"Thread wait\" -> " + std::to_string(wait) + "\n"),
            std::string::npos);
  std::map<i32, std::vector<std::pair<i64, i64>>> rows;  // table -> (start, end)
  std::map<i32, std::set<i32>> threads;
  ourDb->eventTable->forEachRecord([&](i32, EventRecord& r) {
    EventTable* t = eventTableOf(ourDb, r.tableId);
    // The event table holds rows of many kinds, so removed rows and rows of other tables are
    // dropped before their columns are read.
    if (r.stamp < 1 || (r.tableId != block && r.tableId != wait)) return;
    rows[r.tableId].push_back({t->getLongColumn(&r, t->uptimeColumn), t->getLongColumn(&r, t->uptimeEndColumn)});
    threads[r.tableId].insert(t->getIntColumn(&r, t->threadColumn));
  });
  // These are lower bounds, because the rows are not narrowed to the scenes' lock: blocks and
  // waits of other threads in the JVM may be among them.
  ASSERT_GE(rows[block].size(), 2u);
  ASSERT_GE(rows[wait].size(), 1u);
  for (auto& [table, periods] : rows) {
    for (auto& [start, end] : periods) {
      EXPECT_GT(start, 0);
      EXPECT_GE(end, start) << table;
    }
  }
  // The thread column holds the thread's serial, so it compares directly with serialNamed.
  EXPECT_TRUE(threads[block].count(serialNamed("blockedA")));
  EXPECT_TRUE(threads[wait].count(serialNamed("waiter")));
}

TEST_F(CollectorsJvm, MonitorEventsReplayedAfterTheStopChangeNothing) {
  restartMonitors({});
  ThreadInfo* me = self();
  const i32 countBefore = me->eventCount.load();
  monitors("blockCaller", "(I)V", 20);  // the calling thread itself blocks
  // The buffer must really have received events before the stop. Otherwise the test would pass
  // just because there was nothing to replay.
  ASSERT_GT(me->eventCount.load(), countBefore);
  stopMonitors();
  ScopedLock lock(&ourLock, "test");
  const size_t before = monitorsOf(me->serial).size();
  // Replays the one buffer under the lock already held. The events date from before the stop, yet
  // with profiling off they must add no record.
  processEvents(me, lock);
  EXPECT_EQ(monitorsOf(me->serial).size(), before);
  EXPECT_TRUE(monitorsOf(me->serial).empty());
}

// ---------------------------------------------------------------- exceptions

TEST_F(CollectorsJvm, ExceptionsThrowAndCatchInOneMethod) {
  ASSERT_NE(statusWord & 0x400, 0u) << "exception telemetry is on by default";
  exceptions("throwAndCatch", "(I)I", 1);
  replayAll();
  ScopedLock lock(&ourLock, "test");
  std::vector<ExceptionRecord> r = exceptionsOf(self()->serial, kSceneException);
  // Records of this thread add up over the tests, so exactly one with count 1 also requires that
  // no earlier test threw a SceneException on the main thread.
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].count, 1);
  const std::string thrown = frameText(r[0].throwFrame);
  const std::string caught = frameText(r[0].catchFrame);
  EXPECT_EQ(thrown.rfind("com.zorvane.testprogs.ExceptionScenes.throwAndCatch:", 0), 0u) << thrown;
  EXPECT_EQ(caught.rfind("com.zorvane.testprogs.ExceptionScenes.throwAndCatch:", 0), 0u) << caught;
  // Throw and catch are in the same method, so what tells the two frames apart is the line number.
  EXPECT_NE(thrown, caught);
}

TEST_F(CollectorsJvm, ExceptionsUncaughtAndRethrown) {
  exceptions("uncaught", "()V");
  exceptions("catchRethrowCatch", "()V");
  replayAll();
  ScopedLock lock(&ourLock, "test");
  std::vector<ExceptionRecord> uncaught = exceptionsOf(serialNamed("uncaught"), kSceneException);
  ASSERT_EQ(uncaught.size(), 1u);
  // A catch frame of 0, the root, marks an exception that no method caught.
  EXPECT_EQ(uncaught[0].catchFrame, 0);
  EXPECT_EQ(uncaught[0].count, 1);
  std::map<std::string, i64> counts;  // "throw -> catch" -> count
  for (const ExceptionRecord& r : exceptionsOf(self()->serial, kSceneException)) {
    const std::string t = frameText(r.throwFrame);
    const std::string c = frameText(r.catchFrame);
    // Cutting the text at the colon adds up records that differ only in their lines, so the
    // expected keys need just the method names.
    counts[t.substr(0, t.find(':')) + " -> " + c.substr(0, c.find(':'))] += r.count;
  }
  const std::string scenes = "com.zorvane.testprogs.ExceptionScenes.";
  // operator[] gives 0 for a pair that is absent, so this accepts both no record and a record
  // whose count went back to 0.
  EXPECT_EQ(counts[scenes + "first -> " + scenes + "middle"], 0);
  // A caught exception that is thrown again stays one exception: it keeps its first throw frame
  // and counts at its final catch. Hence first -> catchRethrowCatch has 1, and middle appears
  // neither as a catch with a count nor as a throw.
  EXPECT_EQ(counts[scenes + "first -> " + scenes + "catchRethrowCatch"], 1);
  EXPECT_EQ(counts.count(scenes + "middle -> " + scenes + "catchRethrowCatch"), 0u);
}

TEST_F(CollectorsJvm, ExceptionsClearedCountFromOne) {
  // Leaves records behind for the clear to remove, made under the generation before the one set
  // below.
  exceptions("throwAndCatch", "(I)I", 3);
  LogCapture log;
  i32 generation;
  {
    ScopedLock lock(&ourLock, "test");
    // The generation is raised by hand so that the stamps tell old from new: after the clear, the
    // table's stamp and the new record's stamp must both equal this value. The block ends before
    // the callback, so clearExceptions runs with ourLock free.
    ourDb->generation += 1;
    generation = ourDb->generation;
  }
  callback("clearExceptions", "()V");
  EXPECT_NE(log.text().find("Exceptions cleared\n"), std::string::npos);
  // The flag has to be down again once the clear returns, so that recording threads go on without
  // the lock.
  EXPECT_FALSE(recordersMustLock.load());
  exceptions("throwAndCatch", "(I)I", 1);
  replayAll();
  ScopedLock lock(&ourLock, "test");
  EXPECT_EQ(ourDb->tableGenerationTable->stampOf(TABLE_EXCEPTION), generation);
  std::vector<ExceptionRecord> r = exceptionsOf(self()->serial, kSceneException);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].count, 1);
  EXPECT_EQ(r[0].stamp, generation);
}

TEST_F(CollectorsJvm, ExceptionTelemetryMessagesOnlyWhenTheBitChanges) {
  LogCapture log;
  callback("startExceptionProfiling", "()V");  // on already
  callback("stopExceptionProfiling", "()V");
  EXPECT_EQ(statusWord & 0x400, 0u);
  EXPECT_FALSE(exceptionEventsEnabled());
  callback("stopExceptionProfiling", "()V");
  // Counted after the stop, so the scene that follows must leave the main thread's event count
  // exactly where it was.
  const i32 before = self()->eventCount.load();
  exceptions("throwAndCatch", "(I)I", 1);
  EXPECT_EQ(self()->eventCount.load(), before) << "nothing recorded while off";
  callback("startExceptionProfiling", "()V");
  EXPECT_TRUE(exceptionEventsEnabled());
  std::vector<std::string> messages;
  for (const std::string& m : log.messages()) {
    if (m.find("Exception profiling") != std::string::npos) messages.push_back(m);
  }
  // Of the four calls two changed nothing, the start while on and the second stop, so two messages
  // remain. The last start also leaves telemetry on, as the test found it.
  EXPECT_EQ(messages, (std::vector<std::string>{"Exception profiling stopped", "Exception profiling started"}));
}

// --------------------------------------------------------- recording controls

std::string textOf(JNIEnv* jni, jstring text) {
  // Null becomes "null", the sign of a successful start, as with callback above. The local
  // reference is deleted at the end, so the caller must not use the jstring afterwards.
  if (text == nullptr) return "null";
  const char* utf = jni->GetStringUTFChars(text, nullptr);
  std::string out = utf;
  jni->ReleaseStringUTFChars(text, utf);
  jni->DeleteLocalRef(text);
  return out;
}

// Calls the native straight from C++ with a null class, so no Java code of the runtime is
// involved. The result is "null" on success and otherwise the reason for the refusal.
std::string startAllocation(jint recordEach, jint sizeLimit, jlong mode) {
  return textOf(env, Java_com_zorvane_runtime_Callback_startAllocationRecording(env, nullptr, recordEach, sizeLimit,
                                                                                  mode, nullptr));
}
void stopAllocation() { Java_com_zorvane_runtime_Callback_stopAllocationRecording(env, nullptr); }

// The lines of the log that contain one of the parts.
std::vector<std::string> linesWith(const LogCapture& log, const std::vector<std::string>& parts) {
  std::vector<std::string> out;
  for (const std::string& m : log.messages()) {
    for (const std::string& p : parts) {
      if (m.find(p) != std::string::npos) {
        out.push_back(m);
        // One match is enough: a message that contains several of the parts is listed once, and
        // the order stays that of the log.
        break;
      }
    }
  }
  return out;
}

// One call and what must hold after it. The steps build on each other: whether a start is refused
// depends on what the steps before it left running.
struct AllocationStep {
  jint recordEach;
  jint sizeLimit;
  jlong mode;  // 0: stop
  const char* result;
  u64 runningAfter;
};

TEST_F(CollectorsJvm, ControlAllocationModesAndRefusals) {
  // Mode 2 is exact stacks, 0x2002 sampled stacks and 0x4002 object counting. 24578 is 0x6002,
  // sampling and counting at once, and is refused. A negative recordEach or sizeLimit is refused
  // for the stack modes but accepted for object counting.
  const AllocationStep steps[] = {
      {10, 4096, 24578, "Bad mode: 24578", 0},
      {10, 4096, 6, "Bad mode: 6", 0},
      {10, 4096, 0, "", 0},  // a stop while nothing runs says nothing
      {-1, 4096, 2, "Incorrect value passed for 'recordEach': -1", 0},
      {10, -1, 0x2002, "Incorrect value passed for 'sizeLimit': -1", 0},
      {-1, -1, 0x4002, "null", 0x4002},
      {10, 4096, 2, "Cannot start allocation recording: already started (object counting)", 0x4002},
      {0, 0, 0, "", 0},
      {10, 4096, 2, "null", 2},
      {5, 5, 0x2002, "Cannot start allocation recording: already started (exact stacks)", 2},
      {0, 0, 0, "", 0},
      {1, 0, 0x2002, "null", 0x2002},
      {1, 0, 0x4002, "Cannot start allocation recording: already started (sampled stacks)", 0x2002},
      {0, 0, 0, "", 0},
  };
  LogCapture log;
  i32 announced = 0;
  for (const AllocationStep& step : steps) {
    if (step.mode == 0) {
      stopAllocation();
    } else {
      EXPECT_EQ(startAllocation(step.recordEach, step.sizeLimit, step.mode), step.result) << step.mode;
    }
    // The mask covers the bits of all three modes, so a refused start must also leave the running
    // mode untouched: asking for 2 while counting keeps 0x4002.
    EXPECT_EQ(statusWord & 0x6002, step.runningAfter) << step.mode << " " << step.result;
    if (std::string(step.result) == "null") {
      ScopedLock lock(&ourLock, "test");
      EXPECT_GT(ourDb->tableGenerationTable->stampOf(TABLE_ALLOC_INFO), 0) << "the start clears the data";
      announced++;
    }
  }
  // The accepted starts are 0x4002, 2 and 0x2002, one for each mode.
  EXPECT_EQ(announced, 3);
  EXPECT_TRUE(allocationRecordingEverStarted);
  // The settings outlast the stop: they are those of the last accepted start, recordEach 1 and
  // sizeLimit 0.
  EXPECT_EQ(Java_com_zorvane_runtime_Callback_getAllocationRecordingSettingsRecordEach(env, nullptr), 1);
  EXPECT_EQ(Java_com_zorvane_runtime_Callback_getAllocationRecordingSettingsSizeLimit(env, nullptr), 0);
  // The first part lacks its initial letter so that it finds both "Allocation recording" and
  // "Cannot start allocation recording". Every stop of a running mode logs "stop sampling", but
  // only the sampled mode logs a start of sampling.
  EXPECT_EQ(linesWith(log, {"llocation recording", "stop sampling", "starting sampling"}),
            (std::vector<std::string>{
                "Allocation recording started (object counting)",
                "Cannot start allocation recording: already started (object counting)",
                "stop sampling", "Allocation recording stopped (object counting)",
                "Allocation recording started (exact stacks): recordEach=10 sizeLimit=4096",
                "Cannot start allocation recording: already started (exact stacks)",
                "stop sampling", "Allocation recording stopped (exact stacks)", "starting sampling: synchronous",
                "Allocation recording started (sampled stacks): recordEach=1 sizeLimit=0",
                "Cannot start allocation recording: already started (sampled stacks)",
                "stop sampling", "Allocation recording stopped (sampled stacks)"}));
}

TEST_F(CollectorsJvm, ControlStoppingAllocationKeepsTheCpuSampler) {
  ASSERT_EQ(textOf(env, Java_com_zorvane_runtime_Callback_startCpuProfiling(env, nullptr, 4, nullptr)), "null");
  // The capture begins after the CPU sampler has started, so any sampling line in it would come
  // from the allocation recording.
  LogCapture log;
  ASSERT_EQ(startAllocation(1, 0, 0x2002), "null");
  stopAllocation();
  // CPU profiling was started with mode 4, and that bit must be left alone by the allocation stop.
  EXPECT_EQ(statusWord & 0x100C, 4u);
  EXPECT_TRUE(linesWith(log, {"stop sampling", "starting sampling"}).empty()) << log.text();
  // The sampler still samples: the frame of the last sample comes back.
  self()->lastSampledFrame = -1;
  // Polls every 5 ms for up to 10 s: a working sampler ends the loop early, and the limit keeps a
  // dead one from hanging the run. The -1 set above serves as the mark that no new sample has
  // come.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (self()->lastSampledFrame == -1 && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_NE(self()->lastSampledFrame, -1);
  Java_com_zorvane_runtime_Callback_stopCpuProfiling(env, nullptr, JNI_FALSE);
}

TEST_F(CollectorsJvm, ControlStackTelemetryStopResetsActivity) {
  LogCapture log;
  ThreadInfo* me = self();
  auto frozen = [&] {
    auto a = Java_com_zorvane_runtime_Callback_getFrozenThreadsImpl(env, nullptr, 0);
    const jint n = env->GetArrayLength(a);
    env->DeleteLocalRef(a);
    return n;
  };
  Java_com_zorvane_runtime_Callback_startStackTelemetry(env, nullptr);  // on already: no message
  {
    ScopedLock lock(&ourLock, "test");
    // Invented activity, so that the resets to -1 below can be told from values that were -1
    // anyway.
    me->activityFrame = 5;
    me->activityCpuNs = 1;
    me->activityUptimeNs = 1;
  }
  EXPECT_GE(frozen(), 4);
  Java_com_zorvane_runtime_Callback_stopStackTelemetry(env, nullptr);
  EXPECT_EQ(me->activityFrame, -1);
  EXPECT_EQ(me->activityCpuNs, -1);
  EXPECT_EQ(me->activityUptimeNs, -1);
  // With telemetry off the result is an empty array rather than null, since frozen asks it for its
  // length.
  EXPECT_EQ(frozen(), 0);
  me->activityFrame = 5;
  Java_com_zorvane_runtime_Callback_stopStackTelemetry(env, nullptr);  // off already: resets, no message
  EXPECT_EQ(me->activityFrame, -1);
  // Turns telemetry on again for the tests that follow. Of the four calls in this test two changed
  // the state, hence the two messages.
  Java_com_zorvane_runtime_Callback_startStackTelemetry(env, nullptr);
  EXPECT_NE(statusWord & 0x200, 0u);
  EXPECT_EQ(linesWith(log, {"Stack telemetry"}),
            (std::vector<std::string>{"Stack telemetry stopped", "Stack telemetry started"}));
}

// The classes an attach found: tagged 1 in the pre-attach environment (by the
// probe engine; here by the test), retransformed once, in batches.
TEST_F(CollectorsJvm, ControlClassesLoadedBeforeAttachAreRetransformedOnce) {
  monitors("waiter", "(I)V", 1);  // its lambda class is loaded now
  for (const char* name : {"com/zorvane/testprogs/ExceptionScenes", "com/zorvane/testprogs/ThreadChurn"}) {
    // FindClass is called for its effect of loading the class, so that GetLoadedClasses lists it;
    // the reference itself is not needed.
    env->DeleteLocalRef(env->FindClass(name));
  }
  jint count = 0;
  jclass* loaded = nullptr;
  ASSERT_EQ(mainEnv->GetLoadedClasses(&count, &loaded), JVMTI_ERROR_NONE);
  // JVMTI tags belong to the environment that set them, so the classes must be tagged in this one,
  // where the retransformation looks for them, and not in mainEnv.
  preAttachClassesEnv = createTaggingEnv(false);
  std::string lambda;
  for (jint i = 0; i < count; i++) {
    ZString name;
    getClassName(name, loaded[i], "");
    const std::string n = textOf(name);
    const bool scene = n == "com.zorvane.testprogs.MonitorScenes" || n == "com.zorvane.testprogs.ExceptionScenes" ||
                       n == "com.zorvane.testprogs.ThreadChurn";
    // The first lambda class found is taken and no other, so exactly four classes are tagged:
    // three scene classes and one lambda class.
    if (lambda.empty() && n.rfind("com.zorvane.testprogs.MonitorScenes$$Lambda$", 0) == 0) lambda = n;
    if (scene || n == lambda) ASSERT_EQ(preAttachClassesEnv->SetTag(loaded[i], 1), JVMTI_ERROR_NONE);
    // The JVM returns a local reference for every loaded class, far more than the 64 the test's
    // frame asked for, so each is released as soon as it has been looked at. The array itself is
    // freed by Deallocate.
    env->DeleteLocalRef(loaded[i]);
  }
  mainEnv->Deallocate(reinterpret_cast<unsigned char*>(loaded));
  ASSERT_FALSE(lambda.empty());
  // A batch size of 2 splits the three classes into batches of 2 and 1, so the log shows both a
  // full batch and a remainder.
  ourOptions.internalOptions.add(ZString("_on_attach_retransform_batch_count=2"));
  LogCapture log;
  Java_com_zorvane_runtime_Callback_retransformClassesLoadedBeforeAgentAttached(env, nullptr);
  // The first call gives up the environment with its tags; the second call then finds nothing to
  // do, which the count of one headline below confirms.
  EXPECT_EQ(preAttachClassesEnv, nullptr);
  Java_com_zorvane_runtime_Callback_retransformClassesLoadedBeforeAgentAttached(env, nullptr);
  // Removes the last entry, the option added above, and keeps the others as they were.
  ourOptions.internalOptions.removeRange(ourOptions.internalOptions.size - 1, ourOptions.internalOptions.size);
  const std::vector<std::string> lines = linesWith(log, {"retransform", "special class"});
  // The lambda class was tagged too, but it gets a warning and is left out, so the number is 3 and
  // not 4. The class names are listed in alphabetical order, whatever order the JVM gave them in.
  const std::vector<std::string> expected = {
      "warning: special class will not be retransformed: " + lambda,
      "Classes to retransform: 3 (loaded before agent attached)\n  com.zorvane.testprogs.ExceptionScenes\n  "
      "com.zorvane.testprogs.MonitorScenes\n  com.zorvane.testprogs.ThreadChurn",
      "Classes to retransform: 3, batch size: 2", "Class retransform: 2 done, 1 remains",
      "Class retransform: 1 done, 0 remains"};
  // The first line spans several log lines: compare the whole text.
  EXPECT_TRUE(zortest::inOrder(log.text(), {expected[0], "Classes to retransform: 3 (loaded before agent attached)\n"
                                                         "  com.zorvane.testprogs.ExceptionScenes\n"
                                                         "  com.zorvane.testprogs.MonitorScenes\n"
                                                         "  com.zorvane.testprogs.ThreadChurn\n",
                                            expected[2], expected[3], expected[4]}));
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.rfind("Classes to retransform: 3 (", 0) == 0; }),
            1);
  EXPECT_EQ(log.text().find("class retransform failed"), std::string::npos) << log.text();
}

// Threads without a record of their own (here: attached threads whose record
// is hidden) all record into the one pseudo record of unretrieved threads:
// eight of them at once lose no allocation and leave its call tree whole.
TEST_F(CollectorsJvm, ControlAllocationsOfThreadsWithoutARecordShareThePseudoRecord) {
  ASSERT_EQ(startAllocation(1, 4096, 2), "null");
  auto pseudoObjects = [] {
    ScopedLock lock(&ourLock, "test");
    // Brings the pseudo record's buffered events into the tables first, so the sum includes
    // allocations not yet replayed.
    processEvents(unretrievedThreadInfo, lock);
    i64 n = 0;
    ourDb->allocInfoTable->forEachRecord([&](i32 index, AllocInfoRecord& r) {
      // An allocation record and its thread frame share one index, and the thread frame tells
      // which thread index the allocation belongs to.
      const ThreadFrameRecord* tf = ourDb->threadFrameTable->record(index, false);
      if (tf != nullptr && tf->threadIndex == unretrievedThreadInfo->threadIndex) n += r.count;
    });
    return n;
  };
  // Both figures are taken before the threads start, and the differences are compared at the end,
  // because earlier allocations may already be in the pseudo record.
  const i64 countBefore = unretrievedThreadInfo->nativeAllocationCounter;
  const i64 objectsBefore = pseudoObjects();
  constexpr int kThreads = 8;
  constexpr int kEach = 3000;
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&] {
      JNIEnv* e = nullptr;
      ASSERT_EQ(vm->AttachCurrentThread(reinterpret_cast<void**>(&e), nullptr), JNI_OK);
      jclass c = e->FindClass("java/lang/Object");
      jobject o = e->AllocObject(c);
      // The agent finds a thread's record through its JVMTI thread-local storage. Setting that to
      // null hides the record, and the pointer is kept so it can be put back.
      void* own = nullptr;
      mainEnv->GetThreadLocalStorage(nullptr, &own);
      mainEnv->SetThreadLocalStorage(nullptr, nullptr);
      // Each thread waits until all eight are ready, so that their recordings really overlap in
      // the shared record instead of running one after another.
      ready++;
      while (ready.load() < kThreads) std::this_thread::yield();
      for (int i = 0; i < kEach; i++) recordAllocation(e, o, nullptr, 16, 0, 0, 0);
      e->DeleteLocalRef(o);
      e->DeleteLocalRef(c);
      // The thread's own record has to be back before the detach, so that the end of the thread is
      // handled with it and not with the pseudo record.
      mainEnv->SetThreadLocalStorage(nullptr, own);
      vm->DetachCurrentThread();
    });
  }
  for (std::thread& t : threads) t.join();
  stopAllocation();
  // Eight threads with 3000 allocations each make 24000. The counter shows that none was lost
  // while recording, and the sum below that none was lost on the way through the buffer into the
  // call tree.
  EXPECT_EQ(unretrievedThreadInfo->nativeAllocationCounter - countBefore, kThreads * kEach);
  EXPECT_EQ(pseudoObjects() - objectsBefore, kThreads * kEach);
}

// --------------------------------------------------------------- thread churn

TEST_F(CollectorsJvm, ChurnUnderSamplingAndMonitors) {
  LogCapture log;
  ASSERT_EQ(textOf(env, Java_com_zorvane_runtime_Callback_startCpuProfiling(env, nullptr, 4, nullptr)), "null");
  // Starts monitor profiling unless an earlier test left it on, in which case another start would
  // be refused.
  if ((statusWord & 0x80) == 0) ASSERT_EQ(startMonitors(), "null");
  jclass churn = env->FindClass("com/zorvane/testprogs/ThreadChurn");
  env->CallStaticVoidMethod(churn, env->GetStaticMethodID(churn, "churn", "(II)V"), 10000, 16);
  ASSERT_FALSE(env->ExceptionCheck());
  Java_com_zorvane_runtime_Callback_stopCpuProfiling(env, nullptr, JNI_FALSE);
  EXPECT_NE(log.text().find("TRN: gc #"), std::string::npos);
  ScopedLock lock(&ourLock, "test");
  EXPECT_LT(threadIndexPool.next, 400) << "the indexes of merged threads are used again";
  // Collects once more under the lock, so the counts below do not depend on when the last
  // collection happened during the churn.
  collectDeadThreads(lock);
  // Gathers the serials that monitor, exception and event records still refer to. Such a thread's
  // record has to stay after its end, or those records would lose its name.
  std::set<i32> named;
  ourDb->monitorTable->forEachRecord([&](i32, MonitorRecord& r) {
    if (r.stamp < 1) return;
    named.insert(r.threadSerial);
    named.insert(r.ownerThread);
  });
  ourDb->exceptionTable->forEachRecord([&](i32, ExceptionRecord& r) {
    if (r.stamp > 0) named.insert(r.threadSerial);
  });
  ourDb->eventTable->forEachRecord([&](i32, EventRecord& r) {
    EventTable* t = r.stamp > 0 ? eventTableOf(ourDb, r.tableId) : nullptr;
    // A table need not have a thread column; a negative column index means it has none, and its
    // rows name no thread.
    if (t != nullptr && t->threadColumn >= 0) named.insert(t->getIntColumn(&r, t->threadColumn));
  });
  i32 records = 0;
  i32 namedEnded = 0;
  ourDb->threadTable->forEachRecord([&](i32, ThreadRecord& r) {
    if (r.stamp < 1) return;
    records++;
    // Index 0 marks a thread that has ended and been merged. Live threads are counted separately,
    // so they are left out here.
    if (r.threadIndex == 0 && named.count(r.serial)) namedEnded++;
  });
  const i32 live = allThreads.size + 1;  // and the oldest finished threads
  // The bound adds up who may keep a record: the live threads, up to 60 finished ones and the
  // ended threads still named elsewhere. A larger number would mean that ended threads pile up.
  EXPECT_LE(records, live + 60 + namedEnded) << "live " << live << ", still named " << namedEnded;
  EXPECT_GT(finishedThreads.size, 0);
  EXPECT_LE(finishedThreads.size, 60);
}

}  // namespace

// Sets up the one JVM and hands over to the tests. A missing environment variable or a failed
// start of the JVM returns 2 before any test has run.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const char* trampoline = std::getenv("ZOR_COLLECTORS_TEST_TRAMPOLINE");
  if (trampoline == nullptr) {
    std::fprintf(stderr, "ZOR_COLLECTORS_TEST_TRAMPOLINE must be set\n");
    return 2;
  }
  zortest::TempDir dir;
  logDir = dir.path;
  // Log and temporary files go to a directory made for this run. The string must be complete
  // before createEmbeddedJvm, because onLoad passes it to the agent during that call.
  agentOptions = "_no_java_version_check,logdir=" + dir.path + ",tmpdir=" + dir.path;
  if (!zortest::createEmbeddedJvm(zortest::programsClassPath(), trampoline, &onLoad,
                                  {"-Xmx256m", "-Xcheck:jni", "-Xrs"}, &vm, &env)) {
    return 2;
  }
  zortest::runTestsInEmbeddedAgent(env, dir.path);
}
