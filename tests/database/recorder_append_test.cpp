// The recorders' appends against a replay of all threads with
// recordersMustLock set (table writing, snapshot capture): an append under
// way when the flag is set ends before the replay reads its thread's
// buffer, an append that starts afterwards waits for ourLock, and in both
// cases the tracing frames that the writer closes and opens again see no
// record in between, also when the flush of unloaded classes replays every
// buffer once more meanwhile.
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "DbTestSupport.h"
#include "database/EventReplay.h"
#include "database/Filter.h"
#include "database/ThreadEventBuffer.h"
#include "database/ThreadInfo.h"
#include "database/Tracing.h"
#include "database/ZFrameStorage.h"
#include "database/ZMethod.h"
#include "database/ZNodeTree.h"
#include "foundation/LogCapture.h"
#include "foundation/ScopedLock.h"
#include "foundation/WinTime.h"
#include "state/JavaGlobals.h"
#include "state/RecordersMustLock.h"

namespace {

// Whether the thread (an id of this process) waits in a futex on that word.
bool waitsInFutexAt(pid_t tid, const void* word) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
  std::stringstream text;
  text << in.rdbuf();
  char address[32];
  std::snprintf(address, sizeof address, "0x%lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(word)));
  return text.str().rfind("202 " + std::string(address) + " ", 0) == 0;
}

// A one-way signal between two threads.
class Signal {
 public:
  void raise() {
    std::lock_guard<std::mutex> guard(mutex_);
    raised_ = true;
    changed_.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> guard(mutex_);
    changed_.wait(guard, [&] { return raised_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool raised_ = false;
};

class RecorderAppendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testDb();
    savedStatus = statusWord;
    statusWord = (statusWord & ~static_cast<u64>(0x100C)) | 0xC;  // CPU tracing
    savedWallTime = allMethodsWallTime;
    allMethodsWallTime = true;  // every frame by the wall clock that the records carry
    ScopedLock lock(&ourLock, "test");
    thread = new ThreadInfo(ZString("recorder"), ZString(), 0, 0, nullptr, false);
    addToAllThreads(thread, lock);
    static i32 round = 0;
    const ZString owner(("app.Recorded" + std::to_string(round++)).c_str());
    outer = getMethodId(owner, ZString("outer"), ZString("()"), ZString("void"));
    inner = getMethodId(owner, ZString("inner"), ZString("()"), ZString("void"));
  }
  void TearDown() override {
    ScopedLock lock(&ourLock, "test");
    allThreads.remove(thread);
    delete thread;
    statusWord = savedStatus;
    allMethodsWallTime = savedWallTime;
  }

  // The recorder thread appends a method entry of inner (time: the tracing
  // clock when the record is made); between and after are called on it
  // after the append is set up and after it ended.
  template <class Between, class After>
  std::thread enterInner(Between between, After after) {
    return std::thread([this, between, after] {
      recorderTid.store(static_cast<pid_t>(syscall(SYS_gettid)));
      {
        RecorderAppend append(thread, 6, false);
        between();
        u32 words[6] = {EVENT_METHOD_ENTER, static_cast<u32>(inner), 0, 0, static_cast<u32>(eventGeneration), 0};
        putEventLong(words + 2, getTimeNsForTracing());
        append.add(words);
      }
      after();
    });
  }

  // The thread's stack is outer under the root, opened at wallNs.
  void openOuter(i64 wallNs) {
    ScopedLock lock(&ourLock, "test");
    ZNodeTree& tree = thread->getCallTree();
    setTracingStack(thread, lock, tree.childOf(0, frameKey(tree, outer, 0)), wallNs, 0, eventGeneration);
    outerFrame = thread->tracingFrame;
  }

  // The frames from the tracing frame up to the root.
  i32 openFrames() {
    i32 n = 0;
    for (i32 f = thread->tracingFrame; f > 0; f = ourDb->frameTable->record(f, true)->parent) n++;
    return n;
  }

  ThreadInfo* thread = nullptr;
  u64 savedStatus = 0;
  bool savedWallTime = false;
  i32 outer = 0;
  i32 inner = 0;
  i32 outerFrame = 0;
  std::atomic<pid_t> recorderTid{0};
};

// What a table write does with ourLock and the flag held: every buffer
// replayed and the open frames closed, every buffer replayed again (as the
// flush of unloaded classes does), the frames opened again. Checks, on the
// way, that the first replay took every record of the thread. closed runs
// once the frames are closed.
template <class Closed>
void writeTablesLike(ThreadInfo* thread, ScopedLock& lock, Closed closed) {
  {
    TracingFramesClosed tracing(lock, true);
    closed();
    EXPECT_EQ(thread->replayCursor.load(), thread->eventCount.load()) << "a record came after the replay";
    EXPECT_EQ(thread->timeStack->size, 0);
    processEventsOfAllThreads(lock);
    EXPECT_EQ(thread->timeStack->size, 0) << "a record was replayed while the frames were closed";
  }
}

TEST_F(RecorderAppendTest, TheInterleavingsOfAnAppendWithATableWrite) {
  struct Case {
    const char* name;
    bool underWayWhenTheFlagIsSet;  // else: starts while the writer holds the lock and the flag
  };
  const Case cases[] = {{"append under way when the flag is set", true},
                        {"append started while the flag is set", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    LogCapture log;
    openOuter(getTimeNsForTracing());
    ASSERT_GT(outerFrame, 0);
    Signal announced;
    Signal flagSet;
    std::atomic<bool> ended{false};
    std::thread recorder;
    i64 released = 0;
    if (c.underWayWhenTheFlagIsSet) {
      // The recorder, its append announced, goes on once the flag is set and
      // the writer has closed the frames, or has not done so after many
      // turns (the writer waits for the append to end first).
      std::atomic<bool> closed{false};
      recorder = enterInner(
          [&] {
            announced.raise();
            flagSet.wait();
            for (i32 turn = 0; turn < 20000 && !closed.load(); turn++) std::this_thread::yield();
          },
          [&] { ended.store(true); });
      announced.wait();
      ScopedLock lock(&ourLock, "test:write");
      RecordersMustLock recorders;
      flagSet.raise();
      writeTablesLike(thread, lock, [&] {
        closed.store(true);
        while (!ended.load()) std::this_thread::yield();
      });
      released = getTimeNsForTracing();
    } else {
      ScopedLock lock(&ourLock, "test:write");
      RecordersMustLock recorders;
      recorder = enterInner([] {}, [&] { ended.store(true); });
      // However slowly it runs, the recorder ends up waiting for ourLock.
      while (!ended.load() && (recorderTid.load() == 0 || !waitsInFutexAt(recorderTid.load(), &ourLock.section.__data.__lock))) {
        std::this_thread::yield();
      }
      EXPECT_FALSE(ended.load()) << "the append did not wait for ourLock";
      EXPECT_EQ(thread->eventCount.load(), thread->replayCursor.load());
      writeTablesLike(thread, lock, [] {});
      released = getTimeNsForTracing();
    }
    recorder.join();
    {
      ScopedLock lock(&ourLock, "test");
      processEvents(thread, lock);
    }
    ScopedLock lock(&ourLock, "test:check");
    const i32 innerFrame = ZFrameStorage::frameOf(outerFrame, inner, 0);
    EXPECT_EQ(thread->tracingFrame, innerFrame) << "the entry is replayed once, on the open outer frame";
    EXPECT_EQ(thread->cpuRecordOf(innerFrame).count, 1);
    EXPECT_EQ(openFrames(), 2);
    EXPECT_EQ(thread->timeStack->size, 2) << "one start per open frame";
    if (!c.underWayWhenTheFlagIsSet) {
      EXPECT_GE((*thread->timeStack)[1].timeNs, released) << "the record that waited carries the time after the wait";
    }
    EXPECT_EQ(log.text().find("error at"), std::string::npos) << log.text();
    EXPECT_EQ(log.text().find("warning"), std::string::npos) << log.text();
  }
}

}  // namespace
