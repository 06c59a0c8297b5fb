// CPU tracing's replay (event kinds 1 to 3): counts and inclusive times per
// (thread, frame), stale and mismatched events, excluded methods left open,
// negative time differences, adaptive exclusion, and the tracing settings.
#include <initializer_list>
#include <string>

#include "DbTestSupport.h"
#include "database/EventReplay.h"
#include "database/ThreadInfo.h"
#include "database/Tracing.h"
#include "database/TracingSettings.h"
#include "database/ZFrameStorage.h"
#include "database/ZMethod.h"
#include "database/ZNodeTree.h"
#include "foundation/CommonUtils.h"
#include "foundation/LogCapture.h"
#include "foundation/ScopedLock.h"
#include "foundation/UptimeClock.h"
#include "state/JavaGlobals.h"

namespace {

class TracingReplay : public ::testing::Test {
 protected:
  void SetUp() override {
    testDb();
    savedStatus = statusWord;
    statusWord = (statusWord & ~static_cast<u64>(0x100C)) | 0xC;
    savedSettings = tracingSettings;
    savedCosts = tracingClockCosts;
    savedStartNs = cpuProfilingStartNs;
    tracingClockCosts = ClockReadCosts{};
    ScopedLock lock(&ourLock, "test");
    thread = new ThreadInfo(ZString("traced"), ZString(), 0, 0, nullptr, false);
    generation = eventGeneration;
    static i32 round = 0;
    className = "app.Traced" + std::to_string(round++);
  }
  void TearDown() override {
    ScopedLock lock(&ourLock, "test");
    delete thread;
    statusWord = savedStatus;
    tracingSettings = savedSettings;
    tracingClockCosts = savedCosts;
    cpuProfilingStartNs = savedStartNs;
  }
  // A method of this run's own class: the flags that adaptive tracing gives
  // stay with a method for the life of the process.
  i32 method(const char* name) {
    ScopedLock lock(&ourLock, "test");
    return getMethodId(ZString(className.c_str()), ZString(name), ZString("()"), ZString("void"));
  }
  // Kind 1: the thread's stack is the given method under the root.
  void stack(i32 methodId, i64 wall, i64 cpu, i32 gen) { stackOf({methodId}, wall, cpu, gen); }
  // Kind 1 with a whole stack, outermost method first.
  void stackOf(std::initializer_list<i32> methods, i64 wall, i64 cpu, i32 gen) {
    ScopedLock lock(&ourLock, "test");
    ZNodeTree& tree = thread->getCallTree();
    i32 node = 0;
    for (i32 m : methods) node = tree.childOf(node, frameKey(tree, m, 0));
    setTracingStack(thread, lock, node, wall, cpu, gen);
  }
  CpuProfilingRecord& record(i32 frame) { return thread->cpuRecordOf(frame); }
  i32 frameOf(i32 parent, i32 methodId, i32 line) {
    ScopedLock lock(&ourLock, "test");
    return ZFrameStorage::frameOf(parent, methodId, line);
  }

  ThreadInfo* thread = nullptr;
  u64 savedStatus = 0;
  TracingSettings savedSettings;
  ClockReadCosts savedCosts;
  i64 savedStartNs = 0;
  i32 generation = 0;
  std::string className;
  ScopedLock held{&ourLock, "test:held"};
};

TEST_F(TracingReplay, CountsAndInclusiveTimesPerFrame) {
  const i32 outer = method("outer");
  const i32 inner = method("inner");
  stack(outer, 1000, 100, generation);
  const i32 outerFrame = thread->tracingFrame;
  ASSERT_GT(outerFrame, 0);
  EXPECT_EQ(record(outerFrame).count, 1);
  for (int i = 0; i < 3; i++) {
    processMethodEnter(thread, inner, 150 + 100 * i, generation, 5);
    processMethodExit(thread, inner, 200 + 100 * i, generation);
  }
  processMethodExit(thread, outer, 500, generation);
  const i32 innerFrame = frameOf(outerFrame, inner, 5);
  EXPECT_EQ(record(innerFrame).count, 3);
  EXPECT_EQ(record(innerFrame).timeNs, 150);
  EXPECT_EQ(record(outerFrame).timeNs, 400);
  EXPECT_EQ(thread->tracingFrame, 0);
}

// A method left by an exception reports no exit; its thread's next traced
// entry sends the whole stack again. The frames that stack no longer holds
// are charged up to its time, the frames it still holds keep their starts,
// and the method entered is a new invocation even where an open frame of
// it has its place.
TEST_F(TracingReplay, FramesLeftByAnExceptionAreChargedUpToTheNextStack) {
  const i32 outer = method("x.outer");
  const i32 catcher = method("x.catcher");
  const i32 thrower = method("x.thrower");
  const i32 burner = method("x.burner");
  stack(outer, 0, 1000, generation);
  const i32 outerFrame = thread->tracingFrame;
  processMethodEnter(thread, catcher, 1100, generation, 0);
  const i32 catcherFrame = thread->tracingFrame;
  processMethodEnter(thread, thrower, 1200, generation, 0);
  processMethodEnter(thread, burner, 1300, generation, 0);
  processMethodExit(thread, burner, 1800, generation);
  // thrower throws; catcher catches and calls thrower again.
  stackOf({outer, catcher, thrower}, 0, 2000, generation);
  processMethodEnter(thread, burner, 2100, generation, 0);
  processMethodExit(thread, burner, 2600, generation);
  // thrower throws again; catcher catches and calls burner.
  stackOf({outer, catcher, burner}, 0, 2800, generation);
  processMethodExit(thread, burner, 2900, generation);
  processMethodExit(thread, catcher, 3500, generation);
  processMethodExit(thread, outer, 4000, generation);
  EXPECT_EQ(thread->tracingFrame, 0);
  const i32 throwerFrame = frameOf(catcherFrame, thrower, 0);
  EXPECT_EQ(record(throwerFrame).count, 2);
  EXPECT_EQ(record(throwerFrame).timeNs, 2 * 800);
  EXPECT_EQ(record(frameOf(throwerFrame, burner, 0)).timeNs, 2 * 500);
  EXPECT_EQ(record(frameOf(catcherFrame, burner, 0)).count, 1);
  EXPECT_EQ(record(frameOf(catcherFrame, burner, 0)).timeNs, 100);
  EXPECT_EQ(record(catcherFrame).count, 1);
  EXPECT_EQ(record(catcherFrame).timeNs, 3500 - 1100);
  EXPECT_EQ(record(outerFrame).timeNs, 3000);
}

// Each reading of a clock costs the thread time that the clock counts:
// every frame is charged without the readings made while it was open, never
// below zero (and without a time-jump warning for that), and never below
// what the frames it called were charged.
TEST_F(TracingReplay, TheClockReadingsCostIsTakenOutOfEveryFrame) {
  LogCapture log;
  const i32 outer = method("c.outer");
  const i32 inner = method("c.inner");
  tracingClockCosts = ClockReadCosts{10, 100};
  stack(outer, 0, 1000, generation);  // both clocks read
  const i32 outerFrame = thread->tracingFrame;
  processMethodEnter(thread, inner, 1200, generation, 0);
  processMethodExit(thread, inner, 1500, generation);
  processMethodEnter(thread, inner, 1600, generation, 0);
  processMethodExit(thread, inner, 1650, generation);  // 50 ns less a reading
  processMethodExit(thread, outer, 2000, generation);
  const i32 innerFrame = frameOf(outerFrame, inner, 0);
  EXPECT_EQ(record(innerFrame).timeNs, 300 - 100);
  EXPECT_EQ(record(innerFrame).count, 2);
  EXPECT_EQ(record(outerFrame).timeNs, 1000 - 5 * 100);
  EXPECT_EQ(log.text().find("tracing time jump"), std::string::npos) << log.text();

  // Readings costed higher than they were: the caller keeps its callees' time.
  tracingClockCosts = ClockReadCosts{0, 400};
  stack(outer, 0, 10000, generation);
  processMethodEnter(thread, inner, 10500, generation, 0);
  processMethodExit(thread, inner, 11900, generation);
  processMethodExit(thread, outer, 12000, generation);
  EXPECT_EQ(record(innerFrame).timeNs, 200 + 1000);
  EXPECT_EQ(record(outerFrame).timeNs, 500 + 1000);
}

TEST_F(TracingReplay, StaleAndMismatchedEventsResetTheThread) {
  LogCapture log;
  const i32 a = method("a");
  const i32 b = method("b");
  const i32 c = method("c");
  stack(a, 0, 0, generation);
  processMethodEnter(thread, b, 10, generation - 1, 0);
  EXPECT_EQ(thread->tracingFrame, -1);
  processMethodEnter(thread, b, 10, generation, 0);  // dropped: no stack
  EXPECT_EQ(thread->tracingFrame, -1);
  stack(a, 0, 0, generation);
  processMethodEnter(thread, b, 10, generation, 0);
  processMethodExit(thread, c, 20, generation);
  EXPECT_EQ(thread->tracingFrame, -1);
  EXPECT_EQ(thread->timeStack->size, 0);
  const std::string text = log.text();
  EXPECT_NE(text.find("warning: p_m_enter: 1: " + std::to_string(b) + " event_gen: " + std::to_string(generation - 1) +
                      " current: " + std::to_string(generation)),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("warning: p_m_exit: 3_2: " + std::to_string(c) + " expected: " + std::to_string(b)),
            std::string::npos)
      << text;
}

// An excluded method's entry is no longer reported; an exit of its caller
// closes it on the way.
TEST_F(TracingReplay, ExcludedMethodsOnTopAreSkipped) {
  const i32 a = method("a2");
  const i32 b = method("b2");
  stack(a, 0, 0, generation);
  const i32 aFrame = thread->tracingFrame;
  processMethodEnter(thread, b, 10, generation, 3);
  ourDb->methodTable->record(b, true)->flags |= METHOD_ADAPTIVE_EXCLUDED;
  processMethodExit(thread, a, 50, generation);
  EXPECT_EQ(thread->tracingFrame, 0);
  EXPECT_EQ(record(aFrame).timeNs, 50);
  EXPECT_EQ(record(frameOf(aFrame, b, 3)).timeNs, 0);
}

TEST_F(TracingReplay, NegativeDifferencesCountNothingAndAreLoggedTenTimesAtMost) {
  const u32 savedWarnings = timeJumpWarnings;
  timeJumpWarnings = 0;  // as in a new process
  LogCapture log;
  for (int i = 0; i < 12; i++) EXPECT_EQ(elapsedOrZero(5, 10, 1), 0);
  EXPECT_EQ(elapsedOrZero(10, 5, 1), 5);
  const std::string text = log.text();
  size_t n = 0;
  for (size_t at = text.find("warning: tracing time jump: (1): 5 10"); at != std::string::npos;
       at = text.find("warning: tracing time jump", at + 1)) {
    n++;
  }
  EXPECT_EQ(n, 10u);
  timeJumpWarnings = savedWarnings;
}

// At the threshold count a short method that takes its share of the
// tracing time is excluded, and so is every method seen below it.
TEST_F(TracingReplay, AdaptiveExclusionTakesTheCallees) {
  tracingSettings.adaptive = true;
  tracingSettings.minInvocationCount = 4;
  tracingSettings.maxAverageTimeNs = 1000;
  tracingSettings.minTimePercent = 0;
  cpuProfilingStartNs = agentUptimeClock.elapsedNs() - 1000000;
  resetAdaptiveTracing();
  const i32 root = method("root");
  const i32 hot = method("hot");
  const i32 callee = method("callee");
  stack(root, 0, 0, generation);
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(ourDb->methodTable->record(hot, true)->flags & METHOD_ADAPTIVE_EXCLUDED, 0u) << i;
    processMethodEnter(thread, hot, 10 * i, generation, 0);
    if (i % 2 == 0) {  // the callee stays below the threshold itself
      processMethodEnter(thread, callee, 10 * i + 1, generation, 0);
      processMethodExit(thread, callee, 10 * i + 2, generation);
    }
    processMethodExit(thread, hot, 10 * i + 5, generation);
  }
  EXPECT_EQ(ourDb->methodTable->record(hot, true)->flags & 0x600u, 0x200u);
  EXPECT_EQ(ourDb->methodTable->record(callee, true)->flags & 0x600u, 0x600u);
  EXPECT_EQ(ourDb->methodTable->record(root, true)->flags & 0x600u, 0u);
  EXPECT_EQ(adaptiveInvocationCounts[hot], 4);
  EXPECT_EQ(adaptiveTotalTimes[hot], 20);
}

TEST(TracingSettingsText, DefaultsThenTheText) {
  LogCapture log;
  TracingSettings s;
  applyTracingSettings(s, ZString("adaptive=false\n"));
  EXPECT_EQ(s.walltimePatterns.size, 0);
  EXPECT_FALSE(s.adaptive);
  EXPECT_EQ(s.minInvocationCount, 20000);
  EXPECT_EQ(s.maxAverageTimeNs, 1000);
  EXPECT_DOUBLE_EQ(s.minTimePercent, 0.1);
  TracingSettings d;
  applyTracingSettings(d, ZString(defaultTracingSettingsText));
  EXPECT_TRUE(d.adaptive);
  EXPECT_EQ(d.walltimePatterns.size, 1);
  TracingSettings p;
  parseTracingSettings(p, ZString("# comment\n walltime=java.lang.Thread:sleep \nadaptive=maybe\n"
                                  "adaptive_min_method_invocation_count=x\nadaptive_min_method_time_percent=2.5\n"));
  EXPECT_EQ(p.walltimePatterns.size, 1);
  EXPECT_EQ(textOf(p.walltimePatterns[0]), "java.lang.Thread:sleep");
  EXPECT_FALSE(p.adaptive);
  EXPECT_EQ(p.minInvocationCount, 0);
  EXPECT_DOUBLE_EQ(p.minTimePercent, 2.5);
  const std::string text = log.text();
  EXPECT_NE(text.find("TracingSettings: a=0 min_cnt=20000 max_avg=1000 min_%=0.100\nadaptive=false"), std::string::npos)
      << text;
  EXPECT_NE(text.find("TracingSettings: a=1 min_cnt=20000 max_avg=1000 min_%=0.100 (default)"), std::string::npos)
      << text;
}

}  // namespace
