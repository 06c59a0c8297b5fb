// Thread records and the JVMTI and JNI helpers in a real JVM, embedded in
// this binary and run with -Xcheck:jni. A trampoline agent hands the JVM to
// onLoad before it starts, so that the test registers threads the way the
// agent does and sees the start phase.
#include <gtest/gtest.h>
#include <jni.h>
#include <jvmti.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "EmbeddedJvm.h"
#include "database/DB.h"
#include "database/PlayerEventAdding.h"
#include "database/StringPool.h"
#include "database/ThreadEventBuffer.h"
#include "database/ThreadInfo.h"
#include "foundation/Fatal.h"
#include "foundation/JavaGlobals.h"
#include "foundation/JniUtils.h"
#include "foundation/LogCapture.h"
#include "foundation/ScopedLock.h"
#include "foundation/WinTime.h"

#include "DbJvm.h"

// Embeds a JVM in the test binary and checks thread records, JNI and JVMTI helpers against it.
// During JVM creation onLoad obtains mainEnv, switches on three events and creates the database.
// From then on onThreadStart puts a ThreadInfo into a new thread's JVMTI local storage, tests
// reach it through threadInfoOf, and onThreadEnd replays its buffer and deletes it. These
// callbacks run on other threads, so registration and removal happen under ourLock. The JNIEnv
// belongs to the main thread, which also runs the tests; main must fill it before RUN_ALL_TESTS.
JNIEnv* zortest::jvmEnv = nullptr;

namespace {

JavaVM* vm = nullptr;
// A reference, not a copy: main passes &env to createEmbeddedJvm, which thereby fills
// zortest::jvmEnv, the pointer that the other tests of this binary read.
JNIEnv*& env = zortest::jvmEnv;
// The start phase is over before RUN_ALL_TESTS begins, so onVmStart can only store what it saw in
// these variables. StartPhaseGivesTheVmStartRecord checks them later.
bool startPhaseSeen = false;
ThreadInfo* startPhaseRecord = nullptr;
ThreadInfo* startPhaseRecordAgain = nullptr;
i32 startPhaseTable = 0;
i32 startPhaseRow = 0;
i32 startPhaseRowWords = 0;

// Copies by length and not up to a terminator, so the comparison covers exactly the bytes that the
// ZString counts.
std::string str(const ZString& s) { return std::string(s.text, static_cast<size_t>(s.length)); }

// Must run on the thread that it registers: the handle and the kernel thread id are those of the
// caller, whatever jthread is passed. A thread that already has a record gets that one back, so a
// second registration adds nothing to the list.
ThreadInfo* registerCurrentThread(JNIEnv* jni, jthread thread) {
  // Held from the storage check to the list insertion, so the record is found and entered as one
  // step. addToAllThreads also takes the lock object as an argument.
  ScopedLock lock(&ourLock, "test:registerThread");
  void* existing = nullptr;
  if (mainEnv->GetThreadLocalStorage(thread, &existing) == JVMTI_ERROR_NONE && existing != nullptr) {
    return static_cast<ThreadInfo*>(existing);
  }
  // Both names start out empty and are read from Java at the first lookup;
  // ThreadRecordsOfLiveThreads checks namesKnown for this.
  auto* t = new ThreadInfo(ZString(), ZString(), duplicateCurrentThreadHandle(),
                           static_cast<i64>(syscall(SYS_gettid)), nullptr, false);
  checkJvmtiError(mainEnv->SetThreadLocalStorage(thread, t), "test", 1);
  addToAllThreads(t, lock);
  return t;
}

// Looks up the current thread twice, by passing null, to show that a repeated lookup in the start
// phase gives the same shared record and no new one.
void JNICALL onVmStart(jvmtiEnv*, JNIEnv* jni) {
  startPhaseSeen = true;
  startPhaseRecord = threadInfoOf(jni, nullptr);
  startPhaseRecordAgain = threadInfoOf(jni, nullptr);
  // A row of the start phase goes to the shared "VM Start" record.
  {
    ScopedLock lock(&ourLock, "test:startRow");
    // The description is line based: table name, number of columns, then a name and a type number
    // for each column. Here that is one column, uptime_ns, with type 1.
    startPhaseTable = ourDb->createEventTable(ZString("Start phase\n1\nuptime_ns\n1\n"));
  }
  // Taken as a difference because the shared record may already hold words of earlier events. If
  // the count goes from 10 to 16, the create command took 6, the number that the test expects.
  const i32 before = vmStartThreadInfo->eventCount.load();
  startPhaseRow = appendCreateRow(jni, startPhaseTable);
  startPhaseRowWords = vmStartThreadInfo->eventCount.load() - before;
}

// JVMTI sends this event on the new thread itself before its run method starts, which is what
// registerCurrentThread needs. The catch keeps a C++ exception from unwinding into the JVM's
// frames.
void JNICALL onThreadStart(jvmtiEnv*, JNIEnv* jni, jthread thread) {
  try {
    registerCurrentThread(jni, thread);
  } catch (...) {
    std::fprintf(stderr, "thread registration failed\n");
  }
}

// Takes a record apart in a fixed order: names to the database, buffered rows to the database,
// storage cleared, list entry removed, object deleted. ourLock is held throughout, so code that
// walks allThreads under the lock can't meet a half-removed record.
void JNICALL onThreadEnd(jvmtiEnv*, JNIEnv* jni, jthread thread) {
  try {
    ScopedLock lock(&ourLock, "test:threadEnd");
    void* data = nullptr;
    // A thread that was not registered has nothing to replay or free.
    if (mainEnv->GetThreadLocalStorage(thread, &data) != JVMTI_ERROR_NONE || data == nullptr) return;
    auto* t = static_cast<ThreadInfo*>(data);
    // Names are known only after a lookup, so a thread that nobody looked up has none to write.
    if (t->lookedUp) t->updateThreadRecord(ourDb);
    processEvents(t, lock);  // rows written by the thread reach the database
    // Cleared before the delete, so that a later read of the storage finds null and not a pointer
    // to a freed record.
    mainEnv->SetThreadLocalStorage(thread, nullptr);
    allThreads.remove(t);
    delete t;
  } catch (...) {
    std::fprintf(stderr, "thread end failed\n");
  }
}

// Runs in the JVM's OnLoad phase, before any Java code. It returns 0 on success, 1 if there is no
// JVMTI environment and 2 if the capabilities are refused.
jint onLoad(JavaVM* javaVm) {
  if (javaVm->GetEnv(reinterpret_cast<void**>(&mainEnv), JVMTI_VERSION_1_1) != JNI_OK) return 1;
  jvmtiCapabilities caps{};
  // JVMTI functions fail without their capability: GetThreadCpuTime in CpuTimeEqualsJvmti needs
  // this one, and the heap iteration in JvmtiErrorsAndClassNames needs can_tag_objects.
  caps.can_get_thread_cpu_time = 1;
  caps.can_get_current_thread_cpu_time = 1;
  caps.can_tag_objects = 1;
  caps.can_get_line_numbers = 1;
  caps.can_get_source_file_name = 1;
  if (mainEnv->AddCapabilities(&caps) != JVMTI_ERROR_NONE) return 2;
  jvmtiEventCallbacks callbacks{};
  callbacks.VMStart = onVmStart;
  callbacks.ThreadStart = onThreadStart;
  callbacks.ThreadEnd = onThreadEnd;
  // Callbacks are set before the events are enabled, and both happen in this phase because VMStart
  // is sent just once and would otherwise be missed.
  mainEnv->SetEventCallbacks(&callbacks, sizeof callbacks);
  mainEnv->SetEventNotificationMode(JVMTI_ENABLE, JVMTI_EVENT_VM_START, nullptr);
  mainEnv->SetEventNotificationMode(JVMTI_ENABLE, JVMTI_EVENT_THREAD_START, nullptr);
  mainEnv->SetEventNotificationMode(JVMTI_ENABLE, JVMTI_EVENT_THREAD_END, nullptr);
  // The callbacks use ourDb and allThreads, so the database has to exist before the first event.
  // Events can't arrive until this function has returned.
  createDatabase(100);
  return 0;
}

// Every test runs in a local frame of its own and leaves no exception behind.
class Jvm : public ::testing::Test {
 protected:
  // The main thread doesn't return to Java between tests, so local references would pile up for
  // the whole run without a frame. 64 is the number of references that the frame promises room
  // for.
  void SetUp() override { ASSERT_EQ(env->PushLocalFrame(64), 0); }
  void TearDown() override {
    // Reports a leftover exception first and then clears it, so one failing test doesn't make the
    // JNI calls of the next one invalid.
    EXPECT_FALSE(env->ExceptionCheck());
    env->ExceptionClear();
    env->PopLocalFrame(nullptr);
  }
  // Uses EXPECT because gtest's ASSERT macros return without a value and can't stand in a function
  // with a result. On failure the caller gets null.
  jclass fixture() {
    jclass c = env->FindClass("zortest/ThreadFixture");
    EXPECT_NE(c, nullptr);
    return c;
  }
  // Passes no arguments, so the signature must have an empty parameter list. The result is a local
  // reference that TearDown releases with the frame.
  jobject callStatic(const char* name, const char* signature) {
    jclass c = fixture();
    jmethodID m = env->GetStaticMethodID(c, name, signature);
    jobject result = env->CallStaticObjectMethod(c, m);
    EXPECT_FALSE(env->ExceptionCheck());
    return result;
  }
};

std::string stringOf(i32 id) {
  const StringRecord* r = ourDb->stringTable->record(id, false);
  return r == nullptr || r->text == nullptr ? "<none>" : r->text;
}

TEST_F(Jvm, StartPhaseGivesTheVmStartRecord) {
  ASSERT_TRUE(startPhaseSeen);
  EXPECT_EQ(startPhaseRecord, vmStartThreadInfo);
  EXPECT_EQ(startPhaseRecordAgain, vmStartThreadInfo);
  EXPECT_EQ(str(vmStartThreadInfo->name), "VM Start");
  EXPECT_GE(startPhaseTable, 32);
  EXPECT_GT(startPhaseRow, 0);
  EXPECT_EQ(startPhaseRowWords, 6) << "the create command went to the VM Start record";
}

// Looks at three threads twice: while they are parked alive, through their ThreadInfo, and after
// they ended, through the database record that outlives it.
TEST_F(Jvm, ThreadRecordsOfLiveThreads) {
  auto threads = static_cast<jobjectArray>(callStatic("startThreads", "()[Ljava/lang/Thread;"));
  ASSERT_NE(threads, nullptr);
  struct Expected {
    const char* name;
    const char* group;
    bool daemon;
    bool skipped;
  };
  // In the order in which startThreads returns the threads; the loop pairs both by index. The
  // ZORAgent-Fixture row is the one expected to be skipped as an agent thread.
  const Expected expected[] = {{"fixture-worker", "fixture-group", true, false},
                               {"ZORAgent-Fixture", "main", false, true},
                               {"fixture-spinner", "main", false, false}};
  std::vector<i32> serials;
  std::vector<i32> indexes;
  std::vector<i32> recordIndexes;
  for (jsize i = 0; i < 3; i++) {
    jthread thread = env->GetObjectArrayElement(threads, i);
    void* stored = nullptr;
    // Reads the storage directly because threadInfoOf would already fill in the names, and the
    // state before the first lookup is what is checked here.
    ASSERT_EQ(mainEnv->GetThreadLocalStorage(thread, &stored), JVMTI_ERROR_NONE);
    auto* before = static_cast<ThreadInfo*>(stored);
    ASSERT_NE(before, nullptr);
    EXPECT_FALSE(before->namesKnown) << "names are read at the first lookup";
    ThreadInfo* t = threadInfoOf(env, thread);
    ASSERT_EQ(t, before);
    EXPECT_TRUE(t->lookedUp);
    EXPECT_TRUE(t->namesKnown);
    EXPECT_EQ(str(t->name), expected[i].name);
    EXPECT_EQ(str(t->groupName), expected[i].group);
    EXPECT_EQ(t->daemon, expected[i].daemon);
    EXPECT_EQ(t->skipThread, expected[i].skipped);
    EXPECT_EQ(t->isAgentThread, expected[i].skipped);
    EXPECT_GT(t->serial, 4) << "serials 1 to 4 are the pseudo threads'";
    EXPECT_GT(t->threadIndex, 4);
    const ThreadRecord* r = ourDb->threadTable->record(t->threadRecordIndex, false);
    ASSERT_NE(r, nullptr);
    EXPECT_GT(r->startTimeNs, 0);
    EXPECT_GT(r->threadId, 0);
    // The id was taken on the worker by registerCurrentThread, so it must differ from that of the
    // main thread, which runs this check.
    EXPECT_NE(r->threadId, static_cast<i64>(syscall(SYS_gettid)));
    EXPECT_EQ(r->serial, t->serial);
    // The numbers are copied because onThreadEnd deletes the ThreadInfo; after the join they are
    // the only way to the records.
    serials.push_back(t->serial);
    indexes.push_back(t->threadIndex);
    recordIndexes.push_back(t->threadRecordIndex);
  }
  // Serials have to grow in the order of the array, while thread indexes only have to differ from
  // each other.
  EXPECT_TRUE(serials[0] < serials[1] && serials[1] < serials[2]);
  EXPECT_TRUE(indexes[0] != indexes[1] && indexes[1] != indexes[2] && indexes[0] != indexes[2]);

  jclass c = fixture();
  // Lets the threads end and waits for them. The checks below rely on onThreadEnd having run for
  // each of the three by the time the joins return.
  env->CallStaticVoidMethod(c, env->GetStaticMethodID(c, "releaseAndJoin", "([Ljava/lang/Thread;)V"), threads);
  ASSERT_FALSE(env->ExceptionCheck());
  // Looked-up threads write their names into their records when they end.
  ScopedLock lock(&ourLock, "test:1");
  for (size_t i = 0; i < 3; i++) {
    const ThreadRecord* r = ourDb->threadTable->record(recordIndexes[i], false);
    EXPECT_EQ(stringOf(r->nameId), expected[i].name);
    EXPECT_EQ(stringOf(r->groupNameId), expected[i].group);
    EXPECT_EQ(r->daemon, expected[i].daemon ? 1 : 0);
    // -1 means not found: the ended thread's serial is gone from the lookup list although its
    // database record stays.
    EXPECT_EQ(threadsBySerial.indexOf(serials[i]), -1);
  }
}

// CPU time can't be compared for equality while the thread may still run, so our reading is taken
// between two JVMTI readings. With 130 ms before and 131 ms after, a result of 130.4 ms passes and
// 129 ms or 132 ms fails.
TEST_F(Jvm, CpuTimeEqualsJvmti) {
  auto threads = static_cast<jobjectArray>(callStatic("startThreads", "()[Ljava/lang/Thread;"));
  jthread spinner = env->GetObjectArrayElement(threads, 2);
  ThreadInfo* t = threadInfoOf(env, spinner);
  ASSERT_NE(t, nullptr);
  ASSERT_NE(t->threadHandle, 0u);
  jlong before = 0;
  jlong after = 0;
  ASSERT_EQ(mainEnv->GetThreadCpuTime(spinner, &before), JVMTI_ERROR_NONE);
  const i64 ours = t->cpuTimeNs();
  ASSERT_EQ(mainEnv->GetThreadCpuTime(spinner, &after), JVMTI_ERROR_NONE);
  // Guards against a clock that reads near zero: 120 ms are 120000000 ns, and the spinner is index
  // 2 of the array.
  EXPECT_GE(ours, 120000000) << "the spinner used 120 ms of CPU";
  EXPECT_LE(before, ours);
  EXPECT_LE(ours, after);

  // A record that knows the thread only by reference asks JVMTI.
  {
    ScopedLock lock(&ourLock, "test:2");
    jobject ref = env->NewGlobalRef(spinner);
    // Handle and thread id are 0, so only the global reference leads to the thread. The record
    // lives on the stack and is not passed to addToAllThreads.
    ThreadInfo byRef(ZString("by-ref"), ZString(), 0, 0, ref, false);
    ASSERT_EQ(mainEnv->GetThreadCpuTime(spinner, &before), JVMTI_ERROR_NONE);
    const i64 viaJvmti = byRef.cpuTimeNs();
    ASSERT_EQ(mainEnv->GetThreadCpuTime(spinner, &after), JVMTI_ERROR_NONE);
    EXPECT_LE(before, viaJvmti);
    EXPECT_LE(viaJvmti, after);
    // The test made this reference and frees it after the last reading through byRef.
    env->DeleteGlobalRef(ref);
  }
  jclass c = fixture();
  env->CallStaticVoidMethod(c, env->GetStaticMethodID(c, "releaseAndJoin", "([Ljava/lang/Thread;)V"), threads);
  ASSERT_FALSE(env->ExceptionCheck());
}

// Covers both ends of a lookup: a Thread object that never ran has no record, because only a start
// event or main registers one, and a null thread means the caller.
TEST_F(Jvm, ThreadWithoutRecordAndRefreshWithForce) {
  jclass threadClass = env->FindClass("java/lang/Thread");
  jobject unstarted = env->NewObject(threadClass, env->GetMethodID(threadClass, "<init>", "(Ljava/lang/String;)V"),
                                     env->NewStringUTF("never-started"));
  ASSERT_FALSE(env->ExceptionCheck());
  EXPECT_EQ(threadInfoOf(env, unstarted), nullptr);

  jthread current = nullptr;
  ASSERT_EQ(mainEnv->GetCurrentThread(&current), JVMTI_ERROR_NONE);
  ThreadInfo* self = threadInfoOf(env, nullptr);
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(str(self->name), "main");
  // Renamed in Java: only a forced refresh sees it.
  env->CallVoidMethod(current, env->GetMethodID(threadClass, "setName", "(Ljava/lang/String;)V"),
                      env->NewStringUTF("main-renamed"));
  ASSERT_FALSE(env->ExceptionCheck());
  // Without force a known name is kept, so the record still says "main" although Java already has
  // the new name.
  self->refreshNames(env, current, false);
  EXPECT_EQ(str(self->name), "main");
  self->refreshNames(env, current, true);
  EXPECT_EQ(str(self->name), "main-renamed");
  // A forced refresh also drops the cached string id. Otherwise the id of the old text could be
  // stored for the new name.
  EXPECT_EQ(self->nameId, -1);
  env->CallVoidMethod(current, env->GetMethodID(threadClass, "setName", "(Ljava/lang/String;)V"),
                      env->NewStringUTF("main"));
  ASSERT_FALSE(env->ExceptionCheck());
}

// The sampler and the monitor code look up other threads' records: the first
// refresh of a record's names waits for ourLock.
TEST_F(Jvm, FirstRefreshWaitsForOurLock) {
  auto threads = static_cast<jobjectArray>(callStatic("startThreads", "()[Ljava/lang/Thread;"));
  jthread worker = env->GetObjectArrayElement(threads, 0);
  void* stored = nullptr;
  ASSERT_EQ(mainEnv->GetThreadLocalStorage(worker, &stored), JVMTI_ERROR_NONE);
  auto* record = static_cast<ThreadInfo*>(stored);
  // The test needs a thread that nobody has looked up yet. Once the names are known, threadInfoOf
  // has no reason to wait.
  ASSERT_FALSE(record->namesKnown);

  std::atomic<bool> held{false};
  std::atomic<i64> releasedAtNs{0};
  // Stamps the time while still holding the lock, which is released when the lambda ends. A lookup
  // that waits therefore returns at or after the stamp; one that ignores the lock would return
  // within the 200 ms and thus before it.
  std::thread holder([&] {
    ScopedLock lock(&ourLock, "test:holder");
    held = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    releasedAtNs = getTimeNs();
  });
  while (!held) std::this_thread::yield();
  ThreadInfo* t = threadInfoOf(env, worker);
  const i64 returnedAtNs = getTimeNs();
  holder.join();
  ASSERT_EQ(t, record);
  EXPECT_EQ(str(t->name), "fixture-worker");
  EXPECT_GE(returnedAtNs, releasedAtNs.load()) << "names were written while another thread held ourLock";

  // Once known, a lookup takes no lock.
  std::atomic<bool> heldAgain{false};
  std::atomic<bool> done{false};
  // Keeps the lock until done is set, which happens only after the lookup below has returned. A
  // lookup that took the lock would make the test hang, not fail.
  std::thread holderAgain([&] {
    ScopedLock lock(&ourLock, "test:holder");
    heldAgain = true;
    while (!done) std::this_thread::yield();
  });
  while (!heldAgain) std::this_thread::yield();
  EXPECT_EQ(threadInfoOf(env, worker), record);
  done = true;
  holderAgain.join();

  jclass c = fixture();
  env->CallStaticVoidMethod(c, env->GetStaticMethodID(c, "releaseAndJoin", "([Ljava/lang/Thread;)V"), threads);
  ASSERT_FALSE(env->ExceptionCheck());
}

// Several expected texts contain a position such as JavaGlobals:91, the place of the check that
// fired. They have to change together with those positions.
TEST_F(Jvm, JvmtiErrorsAndClassNames) {
  EXPECT_EQ(str(describeJvmtiError(mainEnv, 0)), "0:JVMTI_ERROR_NONE");
  EXPECT_EQ(str(describeJvmtiError(mainEnv, JVMTI_ERROR_INVALID_THREAD)), "10:JVMTI_ERROR_INVALID_THREAD");
  // 12345 is no JVMTI error, so there is no name to print and the text shows <null> after the
  // number.
  EXPECT_EQ(str(describeJvmtiError(mainEnv, 12345)), "12345:<null>");
  checkJvmtiError(0, "test", 1);
  // Two positions appear in the line: first that of the check itself, then the caller's file and
  // line as passed in.
  EXPECT_EQ(fatalLineOf([] { checkJvmtiError(JVMTI_ERROR_INVALID_THREAD, "Caller", 17); }),
            "error at JavaGlobals:91: ERROR: JVMTI error 10:JVMTI_ERROR_INVALID_THREAD at Caller:17");

  struct Row {
    const char* cls;
    const char* name;
  };
  // FindClass takes JNI names and getClassName gives Java source names. Each leading bracket moves
  // to the end as a pair, so "[[I" becomes "int[][]"; slashes turn into dots, and the $ of a
  // nested class stays.
  for (const Row& r : {Row{"java/lang/String", "java.lang.String"}, Row{"[Ljava/lang/String;", "java.lang.String[]"},
                       Row{"[[I", "int[][]"}, Row{"java/util/Map$Entry", "java.util.Map$Entry"}}) {
    jclass k = env->FindClass(r.cls);
    ASSERT_NE(k, nullptr) << r.cls;
    ZString out;
    EXPECT_EQ(str(getClassName(out, k, nullptr)), r.name);
  }
  jobject notAClass = env->NewStringUTF("not a class");
  ZString out;
  // The third argument decides what a JVMTI error does: with a fallback text the text is returned,
  // with null the same error is fatal. A null class fails an assertion even if a fallback is
  // given.
  EXPECT_EQ(str(getClassName(out, static_cast<jclass>(notAClass), "<unknown class>")), "<unknown class>");
  EXPECT_EQ(fatalLineOf([&] { getClassName(out, static_cast<jclass>(notAClass), nullptr); }),
            "error at JavaGlobals:91: ERROR: JVMTI error 21:JVMTI_ERROR_INVALID_CLASS at JavaGlobals:119");
  EXPECT_EQ(fatalLineOf([&] { getClassName(out, nullptr, "x"); }), "error at JavaGlobals:109: assertion failed");

  void* p = jvmtiAllocate(64);
  ASSERT_NE(p, nullptr);
  jvmtiDeallocate(p);
  i64 objects = 0;
  // The lambda captures nothing so that it converts to a C function pointer, and the counter
  // travels through the user data argument. JVMTI forbids JNI calls inside such a callback.
  iterateOverHeap(
      mainEnv,
      [](jlong, jlong, jlong*, void* data) -> jvmtiIterationControl {
        ++*static_cast<i64*>(data);
        return JVMTI_ITERATION_CONTINUE;
      },
      &objects);
  EXPECT_GT(objects, 1000);
}

// A throwable without a message gives an empty text, not its class name.
TEST_F(Jvm, DescribeThrowable) {
  auto withMessage = static_cast<jthrowable>(callStatic("withMessage", "()Ljava/lang/Throwable;"));
  auto withoutMessage = static_cast<jthrowable>(callStatic("withoutMessage", "()Ljava/lang/Throwable;"));
  EXPECT_EQ(str(describeThrowable(env, withMessage)), "java.lang.IllegalStateException: x");
  EXPECT_EQ(str(describeThrowable(env, withoutMessage)), "");

  // Described while it is pending: it stays pending, the same object.
  env->Throw(withMessage);
  // JNI doesn't allow Java methods to be called while an exception is pending, so this case
  // differs from the first. IsSameObject then checks that the very same exception is pending, not
  // an equal one.
  EXPECT_EQ(str(describeThrowable(env, withMessage)), "java.lang.IllegalStateException: x");
  jthrowable still = env->ExceptionOccurred();
  ASSERT_NE(still, nullptr);
  EXPECT_TRUE(env->IsSameObject(still, withMessage));
  env->ExceptionClear();

  assertJni(env, "test", 1);  // nothing pending
  env->Throw(withMessage);
  LogCapture log;
  bool thrown = false;
  try {
    // Reports the failure twice: as a C++ exception for the native caller and as the still pending
    // Java exception. Whoever catches the former must deal with the latter, as the ExceptionClear
    // below does.
    assertJni(env, "Caller", 42);
  } catch (const ZORRuntimeException&) {
    thrown = true;
  }
  EXPECT_TRUE(thrown);
  EXPECT_TRUE(env->ExceptionCheck()) << "assertJni leaves the exception pending";
  env->ExceptionClear();
  EXPECT_NE(log.text().find("error at JniUtils:48: assertJni failed at Caller:42\njava.lang.IllegalStateException: x"),
            std::string::npos)
      << log.text();
}

// A native's boundary raises its RuntimeException also after assertJni left
// the failed call's exception pending: the RuntimeException takes its place,
// no C++ exception escapes and no JNI call runs with the exception pending
// (no -Xcheck:jni warning). Defined before every other test that throws, so
// that its first row also fills the cached RuntimeException class.
TEST_F(Jvm, ThrowHelpersReplaceAPendingException) {
  // Fetched once, before anything is pending, and thrown again for each row through the same local
  // reference.
  auto earlier = static_cast<jthrowable>(callStatic("withMessage", "()Ljava/lang/Throwable;"));
  struct Row {
    // A plain function pointer, so that the two named helpers and the captureless lambda fit into
    // one table.
    void (*raise)(JNIEnv*);
    const char* text;
  };
  const Row rows[] = {
      {throwNativeAssertion, "java.lang.RuntimeException: assertion failed in native code; see agent log for detail"},
      {throwDbOome, "java.lang.RuntimeException: db::oome"},
      {[](JNIEnv* e) { throwRuntimeException(e, ZString("must run with the profiler agent")); },
       "java.lang.RuntimeException: must run with the profiler agent"},
  };
  for (const Row& r : rows) {
    env->Throw(earlier);
    bool escaped = false;
    try {
      r.raise(env);
    } catch (...) {
      escaped = true;
    }
    EXPECT_FALSE(escaped) << r.text;
    // The old exception would read "java.lang.IllegalStateException: x", so the text comparison
    // below proves that it was replaced. It is cleared first to let describeThrowable and the next
    // Throw start without one.
    jthrowable pending = env->ExceptionOccurred();
    ASSERT_NE(pending, nullptr) << r.text;
    env->ExceptionClear();
    EXPECT_EQ(str(describeThrowable(env, pending)), r.text);
  }
}

// Raises the same three exceptions with nothing pending beforehand and also compares the class
// itself, which a matching text alone wouldn't prove.
TEST_F(Jvm, ThrowsAndFindClass) {
  jclass runtimeException = env->FindClass("java/lang/RuntimeException");
  struct Row {
    void (*raise)(JNIEnv*);
    const char* text;
  };
  const Row rows[] = {
      {throwNativeAssertion, "java.lang.RuntimeException: assertion failed in native code; see agent log for detail"},
      {throwDbOome, "java.lang.RuntimeException: db::oome"},
      {[](JNIEnv* e) { throwRuntimeException(e, ZString("must run with the profiler agent")); },
       "java.lang.RuntimeException: must run with the profiler agent"},
  };
  for (const Row& r : rows) {
    r.raise(env);
    jthrowable pending = env->ExceptionOccurred();
    ASSERT_NE(pending, nullptr);
    env->ExceptionClear();
    jclass pendingClass = env->GetObjectClass(pending);
    EXPECT_TRUE(env->IsSameObject(pendingClass, runtimeException));
    EXPECT_EQ(str(describeThrowable(env, pending)), r.text);
  }

  EXPECT_NE(findClass(env, "java/lang/Object"), nullptr);
  LogCapture log;
  bool thrown = false;
  try {
    // A missing class makes findClass log its name and throw in C++, while the
    // NoClassDefFoundError stays pending until it is cleared below.
    findClass(env, "zortest/NoSuchClass");
  } catch (const ZORRuntimeException&) {
    thrown = true;
  }
  EXPECT_TRUE(thrown);
  env->ExceptionClear();
  const std::string text = log.text();
  EXPECT_NE(text.find("findClass failed: zortest/NoSuchClass"), std::string::npos);
  EXPECT_NE(text.find("assertJni failed at JniUtils:124\njava.lang.NoClassDefFoundError: zortest/NoSuchClass"),
            std::string::npos)
      << text;

  env->Throw(static_cast<jthrowable>(callStatic("withMessage", "()Ljava/lang/Throwable;")));
  LogCapture log2;
  clearRetransformException(env);
  EXPECT_FALSE(env->ExceptionCheck());
  EXPECT_NE(log2.text().find("warning: (additional info) retransform failed with JNI exception"), std::string::npos);
  clearRetransformException(env);  // nothing pending: nothing logged
  // Still one message after the second call: only the call that found a pending exception wrote
  // its warning.
  EXPECT_EQ(log2.messages().size(), 1u);
}

TEST_F(Jvm, ModifiedUtf8Strings) {
  // "a", NUL, "é" and U+1F600 (a surrogate pair).
  const jchar units[] = {0x61, 0x0000, 0x00E9, 0xD83D, 0xDE00};
  jstring java = env->NewString(units, 5);
  const ZString utf = jstringToUtf(env, java);
  // Modified UTF-8 writes NUL as C0 80 and each half of a surrogate pair as three bytes: D83D
  // becomes ED A0 BD and DE00 becomes ED B8 80. The five units thus take 1+2+2+3+3 = 11 bytes,
  // where standard UTF-8 would use a single four-byte form for the pair.
  const std::string expected = "a\xC0\x80\xC3\xA9\xED\xA0\xBD\xED\xB8\x80";
  EXPECT_EQ(str(utf), expected);
  // The caller owns this string and deletes it, unlike the value that jstringToUtf returns.
  ZString* heap = jstringToNewUtf(env, java);
  ASSERT_NE(heap, nullptr);
  EXPECT_EQ(str(*heap), expected);
  delete heap;

  jstring back = newStringUtf(env, utf);
  ASSERT_NE(back, nullptr);
  ASSERT_EQ(env->GetStringLength(back), 5);
  jchar read[5];
  env->GetStringRegion(back, 0, 5, read);
  for (int i = 0; i < 5; i++) EXPECT_EQ(read[i], units[i]) << i;

  const ZWString wide = jstringToWide(env, java);
  ASSERT_EQ(wide.length, 5);
  for (int i = 0; i < 5; i++) EXPECT_EQ(static_cast<jchar>(wide.text[i]), units[i]) << i;
  // The length doesn't count the terminator: five units sit at 0 to 4 and the zero at 5.
  EXPECT_EQ(wide.text[5], 0);

  EXPECT_EQ(jstringToUtf(env, nullptr).length, 0);
  // For a null string the heap variant gives a null pointer, so callers can tell it from an empty
  // string; the value variants give length 0 for it.
  EXPECT_EQ(jstringToNewUtf(env, nullptr), nullptr);
  EXPECT_EQ(newStringUtf(env, static_cast<const char*>(nullptr)), nullptr);
  EXPECT_EQ(jstringToWide(env, nullptr).length, 0);
}

TEST_F(Jvm, Arrays) {
  ZVector<ZString> none;
  jobjectArray empty = vectorToJstringArray(env, &none);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(env->GetArrayLength(empty), 0);

  ZVector<ZString> texts;
  for (int i = 0; i < 30; i++) texts.add(ZString(("text " + std::to_string(i)).c_str()));
  jobjectArray array = vectorToJstringArray(env, &texts);
  ASSERT_EQ(env->GetArrayLength(array), 30);
  // A null element comes back as an empty string, so the vector keeps its 30 entries and the later
  // indexes don't shift.
  env->SetObjectArrayElement(array, 3, nullptr);
  ZVector<ZString> back;
  jstringArrayToVector(env, array, &back);
  ASSERT_EQ(back.size, 30);
  EXPECT_EQ(str(back[0]), "text 0");
  EXPECT_EQ(str(back[3]), "");
  EXPECT_EQ(str(back[29]), "text 29");

  ZVector<int> ints;
  // Runs from -5000 to 19000 in 25 values, so that negative numbers make the round trip too.
  for (int i = -5; i < 20; i++) ints.add(i * 1000);
  jintArray intArray = vectorToJintArray(env, &ints);
  ASSERT_EQ(env->GetArrayLength(intArray), 25);
  ZVector<int> intsBack;
  jintArrayToVector(env, &intsBack, intArray);
  ASSERT_EQ(intsBack.size, 25);
  for (int i = 0; i < 25; i++) EXPECT_EQ(intsBack[i], ints[i]);

  ZVector<unsigned char> bytes;
  // The products wrap at 256, for example 37 * 7 = 259 gives 3. The bytes therefore include values
  // above 127, which Java's signed byte holds as negative.
  for (int i = 0; i < 300; i++) bytes.add(static_cast<unsigned char>(i * 7));
  jbyteArray byteArray = vectorToJbyteArray(env, &bytes);
  ASSERT_EQ(env->GetArrayLength(byteArray), 300);
  ZVector<unsigned char> bytesBack;
  // One byte is already there, so 300 copied bytes make 301 and element i of the source ends up at
  // i + 1.
  bytesBack.add(99);  // appended after what is there
  jbyteArrayToVector(env, &bytesBack, byteArray);
  ASSERT_EQ(bytesBack.size, 301);
  EXPECT_EQ(bytesBack[0], 99);
  for (int i = 0; i < 300; i++) EXPECT_EQ(bytesBack[i + 1], bytes[i]);

  ZVector<unsigned char> stays;
  // An empty array is valid and adds nothing, whereas a null array is fatal, as the next check
  // shows.
  jbyteArrayToVector(env, &stays, env->NewByteArray(0));
  EXPECT_EQ(stays.size, 0);
  EXPECT_EQ(fatalLineOf([&] { jbyteArrayToVector(env, &stays, nullptr); }),
            "error at JniUtils:77: assertion failed: value is NULL");
  // A null vector is reported from another position than a null array, so the expected text also
  // tells which argument was refused.
  EXPECT_EQ(fatalLineOf([&] { jbyteArrayToVector(env, nullptr, byteArray); }),
            "error at JniUtils:128: assertion failed: value is NULL");
  EXPECT_EQ(fatalLineOf([&] { vectorToJstringArray(env, nullptr); }),
            "error at JniUtils:88: assertion failed: value is NULL");
  EXPECT_EQ(fatalLineOf([&] { jstringArrayToVector(env, nullptr, &back); }),
            "error at JniUtils:105: assertion failed: value is NULL");
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const char* classes = std::getenv("ZOR_DB_TEST_CLASSES");
  const char* trampoline = std::getenv("ZOR_DB_TEST_TRAMPOLINE");
  // Exit code 2 marks a setup that failed before any test ran; gtest itself gives 1 for failed
  // tests.
  if (classes == nullptr || trampoline == nullptr) {
    std::fprintf(stderr, "ZOR_DB_TEST_CLASSES and ZOR_DB_TEST_TRAMPOLINE must be set\n");
    return 2;
  }
  // onLoad is called while the JVM is being created. -Xrs makes the JVM use fewer operating system
  // signals, and -Xcheck:jni makes it check the arguments and state of JNI calls.
  if (!zortest::createEmbeddedJvm(classes, trampoline, &onLoad, {"-Xcheck:jni", "-Xrs"}, &vm, &env)) {
    return 2;
  }
  jthread current = nullptr;
  mainEnv->GetCurrentThread(&current);
  registerCurrentThread(env, current);  // the main thread started before the events were on
  const int result = RUN_ALL_TESTS();
  // _Exit doesn't flush C streams, so gtest's buffered output would be lost without this. It also
  // skips static destructors and exit handlers.
  std::fflush(stdout);
  std::_Exit(result);  // the JVM is not torn down
}
