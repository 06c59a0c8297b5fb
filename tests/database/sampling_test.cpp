// CPU sampling without a JVM: the settings text, the time a sample charges
// along the frame tree, thread activity, the sampler kinds' refusals and
// the clearing of CPU data.
#include "DbTestSupport.h"
#include "database/Clear.h"
#include "database/Filter.h"
#include "database/JavaSampling.h"
#include "database/Sampling.h"
#include "database/SamplingSettings.h"
#include "database/ThreadEventBuffer.h"
#include "database/ThreadInfo.h"
#include "database/ZFrameStorage.h"
#include "database/ZMethod.h"
#include "foundation/CommonUtils.h"
#include "foundation/LogCapture.h"
#include "foundation/ScopedLock.h"
#include "state/JavaGlobals.h"
#include "state/RecordersMustLock.h"

namespace {

TEST(SamplingSettings, PeriodLines) {
  struct Row {
    const char* text;
    i32 period;
    i32 threshold;
    i32 patterns;
    const char* logged;
  };
  const Row rows[] = {
      {"", 20, 10, 0, "SamplingSettings: sampling_period_ms = 20 (default)"},
      {"sampling_period_ms=5", 5, 10, 0, "SamplingSettings: sampling_period_ms = 5\nsampling_period_ms=5"},
      {"sampling_period_ms=0", 20, 10, 0, nullptr},
      {"sampling_period_ms=-5", 20, 10, 0, nullptr},
      {"sampling_period_ms=x", 20, 10, 0, nullptr},
      {"sampling_period_ms=99999999999", 0x7FFFFFFF, 10, 0, nullptr},
      {"# comment\n  walltime=a.B : c()  \r\n\ncpu_threshold_ms=7\nunknown=1", 20, 7, 1, nullptr},
  };
  for (const Row& r : rows) {
    LogCapture log;
    SamplingSettings s;
    s.samplingPeriodMs = 77;
    s.cpuThresholdMs = 3;
    s.walltimePatterns.add(ZString("old"));
    applySamplingSettings(s, ZString(r.text));
    EXPECT_EQ(s.samplingPeriodMs, r.period) << r.text;
    EXPECT_EQ(s.cpuThresholdMs, r.threshold) << r.text;
    EXPECT_EQ(s.walltimePatterns.size, r.patterns) << r.text;
    if (r.logged != nullptr) {
      ASSERT_EQ(log.messages().size(), 1u);
      EXPECT_EQ(log.messages()[0], std::string(r.logged).substr(0, log.messages()[0].size()));
      EXPECT_NE(log.text().find(r.logged), std::string::npos) << log.text();
    }
  }
  SamplingSettings d;
  LogCapture log;
  applySamplingSettings(d, ZString(defaultSamplingSettingsText));
  EXPECT_EQ(d.walltimePatterns.size, 7);
  EXPECT_EQ(log.messages()[0], "SamplingSettings: sampling_period_ms = 20 (default)");
}

struct SampledThread {
  ThreadInfo* thread;
  i32 run;
  i32 sleep;
  i32 leaf;
  i32 frameRun;
  i32 frameSleep;
  i32 frameLeaf;
};

SampledThread makeThread() {
  testDb();
  ScopedLock lock(&ourLock, "test");
  SampledThread s{};
  s.thread = new ThreadInfo(ZString("sampled"), ZString(), 0, 0, nullptr, false);
  s.run = getMethodId(ZString("s.T"), ZString("run"), ZString("()"), ZString("void"));
  s.sleep = getMethodId(ZString("s.T"), ZString("nap"), ZString("()"), ZString("void"));
  s.leaf = getMethodId(ZString("s.T"), ZString("leaf"), ZString("()"), ZString("void"));
  s.frameRun = ZFrameStorage::frameOf(0, s.run, 0);
  s.frameSleep = ZFrameStorage::frameOf(s.frameRun, s.sleep, 3);
  s.frameLeaf = ZFrameStorage::frameOf(s.frameSleep, s.leaf, 4);
  return s;
}

i64 timeOf(ThreadInfo* t, i32 frame) {
  const i32 i = ourDb->tfi->getOrCreate(t->threadIndex, frame, false);
  const CpuProfilingRecord* r = i < 0 ? nullptr : ourDb->cpuProfilingTable->record(i, false);
  return r == nullptr ? -1 : r->timeNs;
}

TEST(Sampling, FirstSampleChargesNothingThenCpuUpTheTree) {
  SampledThread s = makeThread();
  ScopedLock lock(&ourLock, "test");
  addSampleTime(s.thread, s.frameLeaf, 1000, 5000);
  EXPECT_EQ(timeOf(s.thread, s.frameLeaf), 0);
  EXPECT_EQ(s.thread->lastSampleCpuNs, 1000);
  EXPECT_EQ(s.thread->lastSampleWallNs, 5000);
  addSampleTime(s.thread, s.frameLeaf, 1300, 9000);
  EXPECT_EQ(timeOf(s.thread, s.frameLeaf), 300);
  EXPECT_EQ(timeOf(s.thread, s.frameSleep), 300);
  EXPECT_EQ(timeOf(s.thread, s.frameRun), 300);
  // A jump of more than 100 s, or backwards, charges 0 (wall time still counts).
  addSampleTime(s.thread, s.frameLeaf, 1300 + 200000000000LL, 10000);
  addSampleTime(s.thread, s.frameLeaf, 100, 11000);
  EXPECT_EQ(timeOf(s.thread, s.frameLeaf), 300);
  // No frame: only the sample times move.
  addSampleTime(s.thread, 0, 500, 12000);
  EXPECT_EQ(s.thread->lastSampleCpuNs, 500);
  delete s.thread;
}

TEST(Sampling, WallTimeFromTheFirstWallClockFrameUp) {
  SampledThread s = makeThread();
  ScopedLock lock(&ourLock, "test");
  MethodRecord* nap = ourDb->methodTable->record(s.sleep, false);
  nap->flags |= METHOD_WALL_TIME;
  addSampleTime(s.thread, s.frameLeaf, 1000, 100000);
  addSampleTime(s.thread, s.frameLeaf, 1010, 150000);
  EXPECT_EQ(timeOf(s.thread, s.frameLeaf), 10);
  EXPECT_EQ(timeOf(s.thread, s.frameSleep), 50000);
  EXPECT_EQ(timeOf(s.thread, s.frameRun), 50000);
  // The first sample of a thread charges no wall time either, however long
  // the uptime before it.
  s.thread->lastSampleCpuNs = 0;
  s.thread->lastSampleWallNs = 0;
  addSampleTime(s.thread, s.frameLeaf, 5000, 900000000000LL);
  EXPECT_EQ(timeOf(s.thread, s.frameSleep), 50000);
  nap->flags &= ~METHOD_WALL_TIME;
  delete s.thread;
}

TEST(Sampling, ActivityStaysWhileIdleInOneFrame) {
  SampledThread s = makeThread();
  _ThreadState state{};
  state.jvmtiState = 5;
  updateThreadActivity(s.thread, s.frameLeaf, state);
  EXPECT_EQ(state.serial, s.thread->serial);
  EXPECT_EQ(state.frame, s.frameLeaf);
  EXPECT_EQ(state.jvmtiState, 5);
  EXPECT_EQ(state.cpuTimeNs, 0);
  const i64 first = s.thread->activityUptimeNs;
  EXPECT_GT(first, 0);
  EXPECT_EQ(s.thread->activityFrame, s.frameLeaf);
  updateThreadActivity(s.thread, s.frameLeaf, state);
  EXPECT_EQ(s.thread->activityUptimeNs, first);  // no CPU used: idle since first
  updateThreadActivity(s.thread, s.frameSleep, state);
  EXPECT_EQ(s.thread->activityFrame, s.frameSleep);
  EXPECT_GE(s.thread->activityUptimeNs, first);
  updateThreadActivity(s.thread, -1, state);
  EXPECT_EQ(state.frame, 0);
  ScopedLock lock(&ourLock, "test");
  delete s.thread;
}

TEST(Sampling, SamplerKindsAndRefusals) {
  testDb();
  LogCapture log;
  ScopedLock lock(&ourLock, "test");
  const u64 saved = statusWord;
  ZString error = startSampling(samplers, nullptr, 3, nullptr);
  EXPECT_STREQ(error.text, "Unknown sampling mode: 3");
  error = startSampling(samplers, nullptr, 0x20000, nullptr);
  EXPECT_STREQ(error.text, "win64 does not support asynchronous sampling");
  error = startSampling(samplers, nullptr, 0x40000, nullptr);
  EXPECT_STREQ(error.text, "win64 does not support asynchronous sampling");
  EXPECT_EQ(static_cast<u64>(statusWord), saved) << "a refused start changes no bit";
  EXPECT_FALSE(samplerThreadStarted);
  const std::vector<std::string> lines = log.messages();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "starting sampling: asynchronous, periodic");
  EXPECT_EQ(&samplers.of(0), static_cast<Sampler*>(&samplers.sync));
  EXPECT_EQ(&samplers.of(0x40000), static_cast<Sampler*>(&samplers.async));
  EXPECT_EQ(fatalLineOf([] { samplers.of(0x60000); }), "error at JavaSampling:31: assertion failed");
}

TEST(Clear, CpuDataAnnouncedAndRecordersFlagRestored) {
  SampledThread s = makeThread();
  ScopedLock lock(&ourLock, "test");
  addSampleTime(s.thread, s.frameLeaf, 1000, 1000);
  addSampleTime(s.thread, s.frameLeaf, 2000, 2000);
  ASSERT_EQ(timeOf(s.thread, s.frameLeaf), 1000);
  s.thread->tracingFrame = 9;
  s.thread->timeStack->add(TracingStart{5, 0});
  addToAllThreads(s.thread, lock);
  const i32 generation = ++ourDb->generation;
  const i32 events = eventGeneration;
  {
    RecordersMustLock outer;
    clearCpuProfilingData(lock);
    EXPECT_TRUE(recordersMustLock.load()) << "the caller's flag stays on";
  }
  EXPECT_FALSE(recordersMustLock.load());
  EXPECT_EQ(timeOf(s.thread, s.frameLeaf), -1);
  EXPECT_EQ(ourDb->tableGenerationTable->stampOf(TABLE_CPU_PROFILING), generation);
  EXPECT_EQ(eventGeneration, events + 1);
  EXPECT_EQ(s.thread->tracingFrame, -1);
  EXPECT_EQ(s.thread->timeStack->size, 0);
  EXPECT_EQ(s.thread->lastSampleCpuNs, 0);
  EXPECT_EQ(s.thread->lastSampleWallNs, 0);
  EXPECT_GT(cpuProfilingStartNs, 0);
  EXPECT_EQ(cpuProfilingStopNs, 0);
  // The thread-frame records stay: they are shared with allocation data.
  EXPECT_GE(ourDb->tfi->getOrCreate(s.thread->threadIndex, s.frameLeaf, false), 1);
  allThreads.remove(s.thread);
  delete s.thread;
}

}  // namespace
