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

#include "JvmRunner.h"
#include "core/ExceptionEvents.h"
#include "core/JavaGlobals.h"
#include "core/JvmtiAgent.h"
#include "core/Options.h"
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

namespace {

JavaVM* vm = nullptr;
JNIEnv* env = nullptr;
std::string agentOptions;
std::string logDir;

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
  return line > 0 ? text + ":" + std::to_string(line) : text;
}

// The serial of the ended or live thread with that name (0 when none).
i32 serialNamed(const std::string& name) {
  i32 serial = 0;
  ourDb->threadTable->forEachRecord([&](i32, ThreadRecord& r) {
    if (r.stamp > 0 && r.nameId != 0 && stringOf(r.nameId) == name) serial = r.serial;
  });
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
  std::vector<MonitorRecord> out;
  ourDb->monitorTable->forEachRecord([&](i32, MonitorRecord& r) {
    if (r.stamp > 0 && r.threadSerial == serial && stringOf(r.monitorClassId) == kSceneLock) out.push_back(r);
  });
  return out;
}

std::vector<ExceptionRecord> exceptionsOf(i32 serial, const std::string& className) {
  std::vector<ExceptionRecord> out;
  ourDb->exceptionTable->forEachRecord([&](i32, ExceptionRecord& r) {
    if (r.stamp > 0 && r.threadSerial == serial && stringOf(r.classNameId) == className) out.push_back(r);
  });
  return out;
}

void replayAll() {
  ScopedLock lock(&ourLock, "test:replay");
  processEventsOfAllThreads(lock);
}

ThreadInfo* self() { return threadInfoOf(env, nullptr); }

class CollectorsJvm : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(env->PushLocalFrame(64), 0); }
  void TearDown() override {
    EXPECT_FALSE(env->ExceptionCheck());
    env->ExceptionDescribe();
    env->PopLocalFrame(nullptr);
  }

  template <class... A>
  static void callScene(const char* className, const char* name, const char* signature, A... args) {
    jclass c = env->FindClass(className);
    ASSERT_NE(c, nullptr) << className;
    env->CallStaticVoidMethod(c, env->GetStaticMethodID(c, name, signature), args...);
    ASSERT_FALSE(env->ExceptionCheck()) << name;
    env->DeleteLocalRef(c);
  }
  static void monitors(const char* name, const char* signature, jint a = 0, jint b = 0) {
    callScene("com/zorvane/testprogs/MonitorScenes", name, signature, a, b);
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
    if (sig.back() == 'V') {
      env->CallStaticVoidMethod(c, m);
    } else {
      auto text = static_cast<jstring>(env->CallStaticObjectMethod(c, m));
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
    stopMonitors();
    ZVector<ZString>& internal = ourOptions.internalOptions;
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
  EXPECT_EQ(startMonitors(), "Cannot start monitor profiling: Already started");
  monitors("holderAndBlocked", "(II)V", 50, 20);
  replayAll();
  ScopedLock lock(&ourLock, "test");
  const i32 blocked = serialNamed("blocked");
  const i32 holder = serialNamed("holder");
  ASSERT_NE(blocked, 0);
  ASSERT_NE(holder, 0);
  std::vector<MonitorRecord> records = monitorsOf(blocked);
  ASSERT_EQ(records.size(), 1u) << (records.size() > 1 ? frameText(records[1].frame) : "");
  const MonitorRecord& r = records[0];
  EXPECT_EQ(r.ownerThread, holder);
  EXPECT_EQ(r.count, 50);
  EXPECT_NEAR(static_cast<double>(r.totalTimeNs), 1e9, 0.15e9);
  EXPECT_EQ(frameText(r.frame).rfind("com.zorvane.testprogs.MonitorScenes.enter:", 0), 0u) << frameText(r.frame);
  const std::string text = log.text();
  EXPECT_TRUE(zortest::inOrder(text, {"Monitor profiling started\n", "Cannot start monitor profiling: Already started\n"}));
}

TEST_F(CollectorsJvm, MonitorsWaitAndTwoBlocked) {
  ASSERT_EQ(startMonitors() == "null" || (statusWord & 0x80) != 0, true);
  monitors("waiter", "(I)V", 30);
  monitors("twoBlocked", "(I)V", 20);
  replayAll();
  ScopedLock lock(&ourLock, "test");
  const i32 waiter = serialNamed("waiter");
  std::vector<MonitorRecord> waits = monitorsOf(waiter);
  ASSERT_EQ(waits.size(), 1u);
  EXPECT_EQ(waits[0].ownerThread, waiter);
  EXPECT_EQ(waits[0].count, 1);
  EXPECT_GE(waits[0].totalTimeNs, 25000000);
  EXPECT_EQ(frameText(waits[0].frame).rfind("java.lang.Object.wait", 0), 0u) << frameText(waits[0].frame);
  std::vector<MonitorRecord> a = monitorsOf(serialNamed("blockedA"));
  std::vector<MonitorRecord> b = monitorsOf(serialNamed("blockedB"));
  ASSERT_EQ(a.size(), 1u);
  ASSERT_EQ(b.size(), 1u);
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
  EXPECT_NE(log.text().find("table created in native code: \"Thread block\" -> " + std::to_string(block) + "\n"),
            std::string::npos)
      << log.text();
  EXPECT_NE(log.text().find("table created in native code: \"Thread wait\" -> " + std::to_string(wait) + "\n"),
            std::string::npos);
  std::map<i32, std::vector<std::pair<i64, i64>>> rows;  // table -> (start, end)
  std::map<i32, std::set<i32>> threads;
  ourDb->eventTable->forEachRecord([&](i32, EventRecord& r) {
    EventTable* t = eventTableOf(ourDb, r.tableId);
    if (r.stamp < 1 || (r.tableId != block && r.tableId != wait)) return;
    rows[r.tableId].push_back({t->getLongColumn(&r, t->uptimeColumn), t->getLongColumn(&r, t->uptimeEndColumn)});
    threads[r.tableId].insert(t->getIntColumn(&r, t->threadColumn));
  });
  ASSERT_GE(rows[block].size(), 2u);
  ASSERT_GE(rows[wait].size(), 1u);
  for (auto& [table, periods] : rows) {
    for (auto& [start, end] : periods) {
      EXPECT_GT(start, 0);
      EXPECT_GE(end, start) << table;
    }
  }
  EXPECT_TRUE(threads[block].count(serialNamed("blockedA")));
  EXPECT_TRUE(threads[wait].count(serialNamed("waiter")));
}

TEST_F(CollectorsJvm, MonitorEventsReplayedAfterTheStopChangeNothing) {
  restartMonitors({});
  ThreadInfo* me = self();
  const i32 countBefore = me->eventCount.load();
  monitors("blockCaller", "(I)V", 20);  // the calling thread itself blocks
  ASSERT_GT(me->eventCount.load(), countBefore);
  stopMonitors();
  ScopedLock lock(&ourLock, "test");
  const size_t before = monitorsOf(me->serial).size();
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
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].count, 1);
  const std::string thrown = frameText(r[0].throwFrame);
  const std::string caught = frameText(r[0].catchFrame);
  EXPECT_EQ(thrown.rfind("com.zorvane.testprogs.ExceptionScenes.throwAndCatch:", 0), 0u) << thrown;
  EXPECT_EQ(caught.rfind("com.zorvane.testprogs.ExceptionScenes.throwAndCatch:", 0), 0u) << caught;
  EXPECT_NE(thrown, caught);
}

TEST_F(CollectorsJvm, ExceptionsUncaughtAndRethrown) {
  exceptions("uncaught", "()V");
  exceptions("catchRethrowCatch", "()V");
  replayAll();
  ScopedLock lock(&ourLock, "test");
  std::vector<ExceptionRecord> uncaught = exceptionsOf(serialNamed("uncaught"), kSceneException);
  ASSERT_EQ(uncaught.size(), 1u);
  EXPECT_EQ(uncaught[0].catchFrame, 0);
  EXPECT_EQ(uncaught[0].count, 1);
  std::map<std::string, i64> counts;  // "throw -> catch" -> count
  for (const ExceptionRecord& r : exceptionsOf(self()->serial, kSceneException)) {
    const std::string t = frameText(r.throwFrame);
    const std::string c = frameText(r.catchFrame);
    counts[t.substr(0, t.find(':')) + " -> " + c.substr(0, c.find(':'))] += r.count;
  }
  const std::string scenes = "com.zorvane.testprogs.ExceptionScenes.";
  EXPECT_EQ(counts[scenes + "first -> " + scenes + "middle"], 0);
  EXPECT_EQ(counts[scenes + "first -> " + scenes + "catchRethrowCatch"], 1);
  EXPECT_EQ(counts.count(scenes + "middle -> " + scenes + "catchRethrowCatch"), 0u);
}

TEST_F(CollectorsJvm, ExceptionsClearedCountFromOne) {
  exceptions("throwAndCatch", "(I)I", 3);
  LogCapture log;
  i32 generation;
  {
    ScopedLock lock(&ourLock, "test");
    ourDb->generation += 1;
    generation = ourDb->generation;
  }
  callback("clearExceptions", "()V");
  EXPECT_NE(log.text().find("Exceptions cleared\n"), std::string::npos);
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
  const i32 before = self()->eventCount.load();
  exceptions("throwAndCatch", "(I)I", 1);
  EXPECT_EQ(self()->eventCount.load(), before) << "nothing recorded while off";
  callback("startExceptionProfiling", "()V");
  EXPECT_TRUE(exceptionEventsEnabled());
  std::vector<std::string> messages;
  for (const std::string& m : log.messages()) {
    if (m.find("Exception profiling") != std::string::npos) messages.push_back(m);
  }
  EXPECT_EQ(messages, (std::vector<std::string>{"Exception profiling stopped", "Exception profiling started"}));
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const char* trampoline = std::getenv("ZOR_COLLECTORS_TEST_TRAMPOLINE");
  if (trampoline == nullptr) {
    std::fprintf(stderr, "ZOR_COLLECTORS_TEST_TRAMPOLINE must be set\n");
    return 2;
  }
  zortest::TempDir dir;
  logDir = dir.path;
  agentOptions = "_no_java_version_check,logdir=" + dir.path + ",tmpdir=" + dir.path;
  char address[32];
  std::snprintf(address, sizeof address, "%llx",
                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(&onLoad)));
  std::string classPath = "-Djava.class.path=" + zortest::programsClassPath();
  std::string agent = std::string("-agentpath:") + trampoline + "=" + address;
  JavaVMOption options[] = {{const_cast<char*>(classPath.c_str()), nullptr},
                            {const_cast<char*>(agent.c_str()), nullptr},
                            {const_cast<char*>("-Xmx256m"), nullptr},
                            {const_cast<char*>("-Xcheck:jni"), nullptr},
                            {const_cast<char*>("-Xrs"), nullptr}};
  JavaVMInitArgs args{};
  args.version = JNI_VERSION_1_8;
  args.nOptions = sizeof options / sizeof options[0];
  args.options = options;
  if (JNI_CreateJavaVM(&vm, reinterpret_cast<void**>(&env), &args) != JNI_OK) {
    std::fprintf(stderr, "JNI_CreateJavaVM failed\n");
    return 2;
  }
  if (threadInfoOf(env, nullptr) == nullptr) {
    jthread current = nullptr;
    mainEnv->GetCurrentThread(&current);
    registerThread(env, current, duplicateCurrentThreadHandle(), static_cast<i64>(syscall(SYS_gettid)));
  }
  const int result = RUN_ALL_TESTS();
  if (result != 0) std::fprintf(stderr, "agent log:\n%s\n", zortest::agentLog(dir.path).c_str());
  std::fflush(stdout);
  std::fflush(stderr);
  std::system(("rm -rf '" + dir.path + "'").c_str());
  std::_Exit(result);
}
