/*
 * Runs the sampler thread that takes the stacks of all threads, and the start, stop and restart of
 * the sampling modes around it. The thread loops in samplerThreadMain: while a sampled mode runs,
 * it picks the sampler from the sampler bits of statusWord, takes one pass under ourLock and then
 * sleeps the configured period without the lock. startSamplerThread has to run before
 * startSampling, which only sets the sampler bits and the settings the loop reads. The telemetry
 * side uses the same stack snapshot to record each thread's state and to track how long it has
 * been idle.
 */
#include "database/JavaSampling.h"

#include <mutex>

#include "database/DB.h"
#include "database/Filter.h"
#include "database/Sampling.h"
#include "database/ThreadInfo.h"
#include "database/ZFrameStorageJava.h"
#include "foundation/AgentLog.h"
#include "foundation/Fatal.h"
#include "foundation/JavaGlobals.h"
#include "foundation/ScopedLock.h"
#include "foundation/UptimeClock.h"
#include "foundation/WinSystem.h"
#include "foundation/WinTime.h"
#include "state/AgentThreads.h"
#include "state/JavaGlobals.h"

// Never destroyed: the sampler thread runs until the process ends.
Samplers& samplers = *new Samplers();
bool samplerThreadStarted = false;

namespace {

constexpr const char* kUnit = "JavaSampling";
constexpr jint kMaxFrames = 10000;
constexpr u64 kSamplerBits = 0x60000;

// The stacks of all threads, given back (local references and the array)
// when the object goes.
class AllStackTraces {
 public:
  // In the wrong phase stacks stays null, so the destructor has nothing to give back and the
  // caller must test wrongPhase before using the result. Any other error goes to checkJvmtiError.
  AllStackTraces(JNIEnv* jni, i32 errorLine) : jni(jni) {
    error = mainEnv->GetAllStackTraces(kMaxFrames, &stacks, &count);
    if (error == JVMTI_ERROR_WRONG_PHASE) {
      return;
    }
    checkJvmtiError(error, kUnit, errorLine);
    // Room for the threads' references and for those of the conversion.
    if (jni->EnsureLocalCapacity(count + 16) != JNI_OK) {
      // A failed request leaves an OutOfMemoryError pending. It is cleared because most JNI
      // functions must not be called with an exception pending, and the pass then goes on.
      jni->ExceptionClear();
    }
  }
  ~AllStackTraces() {
    if (stacks == nullptr) {
      return;
    }
    for (jint i = 0; i < count; i++) {
      // JVMTI returns a local reference per thread. The sampler thread loops in native code
      // without returning to Java, so references not deleted here would pile up with every pass.
      jni->DeleteLocalRef(stacks[i].thread);
    }
    // GetAllStackTraces puts the frames into the same allocation as the array, so this one call
    // frees both.
    mainEnv->Deallocate(reinterpret_cast<unsigned char*>(stacks));
  }
  AllStackTraces(const AllStackTraces&) = delete;
  AllStackTraces& operator=(const AllStackTraces&) = delete;

  bool wrongPhase() const { return error == JVMTI_ERROR_WRONG_PHASE; }

  JNIEnv* jni;
  jvmtiError error = JVMTI_ERROR_NONE;
  jvmtiStackInfo* stacks = nullptr;
  jint count = 0;
};

// Needs 0x4 set with 0x8 and 0x1000 clear: status 0x4 runs CPU sampling, 0xC does not.
bool cpuSamplingRuns(u64 status) { return (status & 0x100C) == 0x4; }
// Needs 0x2000 and 0x2 set with 0x4000 clear: 0x2002 passes, 0x6002 does not.
bool sampledAllocationRuns(u64 status) { return (status & 0x6002) == 0x2002; }

}  // namespace

bool sampledModeRuns() {
  // Read once, so that both tests judge the same value.
  const u64 status = statusWord;
  return cpuSamplingRuns(status) || sampledAllocationRuns(status);
}

// The two asynchronous bits exclude each other; 0x60000 is a fatal error.
Sampler& Samplers::of(i64 bits) {
  if (bits == 0) {
    return sync;
  }
  if (bits == 0x20000 || bits == 0x40000) {
    return async;
  }
  assertionFailed("assertion failed", kUnit, 31);
}

ZString& SyncSampler::start(ZString& errorText, i64, SamplingSettings&) {
  errorText = ZString();
  return errorText;
}

void SyncSampler::stop() {}

void SyncSampler::sample(ScopedLock&, JNIEnv* jni) {
  // Taken once before the stacks, so all threads of a pass share one wall-clock time.
  const i64 now = getTimeNs();
  AllStackTraces all(jni, 165);
  if (all.wrongPhase()) {
    // No stacks could be taken; the last sample times go to 0 rather than keep the values of an
    // earlier pass.
    forEachLiveThread([](ThreadInfo* t) {
      t->lastSampleCpuNs = 0;
      t->lastSampleWallNs = 0;
    });
    return;
  }
  // Without bit 0x4 the pass serves allocation recording alone: the last sampled frame is still
  // updated, but no time is added.
  const bool cpu = (statusWord & 0x4) != 0;
  for (jint i = 0; i < all.count; i++) {
    const jvmtiStackInfo& stack = all.stacks[i];
    if ((stack.state & JVMTI_THREAD_STATE_ALIVE) == 0) {
      continue;
    }
    ThreadInfo* t = threadInfoOf(jni, stack.thread);
    if (t == nullptr || t->skipThread) {
      continue;
    }
    if (t->sampledStack == nullptr) {
      t->sampledStack = new StackConversionCache();
    }
    const i32 frame = frameOfJvmtiStack(jni, stack, t->sampledStack);
    t->lastSampledFrame = frame;
    if (cpu) {
      addSampleTime(t, frame, t->cpuTimeNs(), now);
    }
  }
}

// The non-empty text makes startSampling return before it touches statusWord or the settings in
// force.
ZString& AsyncSampler::start(ZString& errorText, i64, SamplingSettings&) {
  errorText = ZString(getPlatformName()) + " does not support asynchronous sampling";
  return errorText;
}

void AsyncSampler::stop() {}

void AsyncSampler::sample(ScopedLock&, JNIEnv*) {}

void startSamplerThread(JNIEnv* jni) {
  static std::once_flag started;
  // Callers arriving at the same time wait until the first has finished. If the start throws, the
  // next call tries again.
  std::call_once(started, [jni] {
    startAgentThread(jni, "ZORAgent-CpuSampler", &samplerThreadMain, nullptr, kUnit, 99);
    samplerThreadStarted = true;
  });
}

// The settings are read into a local object and the sampler is started first. An unknown mode or a
// refused start therefore leaves statusWord and samplingSettings as they were.
ZString startSampling(Samplers& all, JNIEnv* jni, i64 mode, const ZString* settingsText) {
  if (mode == 0) {
    logMessage("starting sampling: synchronous");
  } else if (mode == 0x20000) {
    logMessage("starting sampling: asynchronous, periodic");
  } else if (mode == 0x40000) {
    logMessage("starting sampling: asynchronous, cpu");
  } else {
    ZString error("Unknown sampling mode: ");
    error.append(static_cast<long long>(mode));
    return error;
  }
  SamplingSettings settings;
  applySamplingSettings(settings, readSamplingSettingsText(settingsText));
  ZString error;
  all.of(mode).start(error, mode, settings);
  if (error.length > 0) {
    return error;
  }
  // Started beforehand, without ourLock (startSamplerThread).
  if (!samplerThreadStarted) {
    assertionFailed("assertion failed", kUnit, 98);
  }
  // Replaces only the sampler bits: status 0x40004 with mode 0 becomes 0x4.
  statusWord = (statusWord & ~kSamplerBits) | static_cast<u64>(mode);
  // The sampler thread sleeps the period of the settings in force.
  samplingSettings = settings;
  wakeAgentThreads();
  return ZString();
}

void stopSampling(Samplers& all) {
  logMessage("stop sampling");
  // The sampler is looked up from the bits, so they can be cleared only afterwards. The bits of
  // the running mode are left alone, so sampledModeRuns may still be true.
  all.of(static_cast<i64>(statusWord & kSamplerBits)).stop();
  statusWord &= ~kSamplerBits;
}

ZString restartSampling(Samplers& all, JNIEnv* jni, i64 mode, const ZString* settingsText) {
  if (sampledModeRuns()) {
    stopSampling(all);
  }
  ZString result = startSampling(all, jni, mode, settingsText);
  // The old sampler is already stopped here. If a sampled mode is still on, synchronous sampling
  // takes over so that the mode keeps getting stacks; the caller still receives the error of the
  // requested mode.
  if (result.length > 0 && sampledModeRuns()) {
    if (startSampling(all, jni, 0, nullptr).length > 0) {
      assertionFailed("assertion failed", kUnit, 64);
    }
  }
  return result;
}

// Leaves a running sampler as it is, whichever kind it is; otherwise selects the synchronous one.
void ensureSamplerRunning(Samplers& all, JNIEnv* jni) {
  if (!sampledModeRuns()) {
    if (startSampling(all, jni, 0, nullptr).length > 0) {
      assertionFailed("assertion failed", kUnit, 43);
    }
  }
}

void JNICALL samplerThreadMain(jvmtiEnv* jvmti, JNIEnv* jni, void*) {
  agentThreadBoundary(jni, kUnit, 150, [&] {
    if (jvmti != mainEnv) {
      assertionFailed("assertion failed", kUnit, 121);
    }
    while (!agentThreadsStopping()) {
      // A cheap test without the lock: an idle sampler looks again every 100 ms and never contends
      // for ourLock.
      if (!sampledModeRuns()) {
        agentThreadWait(100);
        continue;
      }
      i32 period;
      {
        ScopedLock lock(&ourLock, "JavaSampling:133");
        // The mode may have ended while this thread waited for the lock, so it is tested again
        // before a pass.
        if (!sampledModeRuns()) {
          continue;
        }
        samplers.of(static_cast<i64>(statusWord & kSamplerBits)).sample(lock, jni);
        // Copied under the lock, because the wait below happens after the lock is released.
        period = samplingSettings.samplingPeriodMs;
      }
      agentThreadWait(period);
    }
  });
}

void collectThreadStates(ScopedLock&, JNIEnv* jni, TelemetryRecord* record) {
  if (mainEnv == nullptr) {
    assertionFailed("assertion failed: value is NULL", kUnit, 207);
  }
  if (record == nullptr) {
    assertionFailed("assertion failed: value is NULL", kUnit, 208);
  }
  AllStackTraces all(jni, 218);
  if (all.wrongPhase()) {
    return;
  }
  for (jint i = 0; i < all.count; i++) {
    const jvmtiStackInfo& stack = all.stacks[i];
    if ((stack.state & JVMTI_THREAD_STATE_ALIVE) == 0) {
      continue;
    }
    ThreadInfo* t = threadInfoOf(jni, stack.thread);
    if (t == nullptr) {
      continue;
    }
    if (t->isAgentServiceThread) {
      // Agent threads get no telemetry entry; -1 is the frame kept for them instead.
      t->activityFrame = -1;
      continue;
    }
    const i32 frame = frameOfJvmtiStack(jni, stack);
    _ThreadState state{};
    state.jvmtiState = stack.state;
    updateThreadActivity(t, frame, state);
    record->threadStates.add(state);
  }
}

// The thread's activity fields are a baseline, which moves on when the frame changes or more than
// 1% CPU is used since it was set. Example: 10 ms CPU in 1 s in the same frame keeps the baseline,
// 11 ms replaces it. An uptime of -1 means there is no baseline yet, and a CPU time running
// backwards sets a new one.
void updateThreadActivity(ThreadInfo* thread, i32 frame, _ThreadState& state) {
  const i64 cpu = thread->cpuTimeNs();
  state.serial = thread->serial;
  // Only the recorded frame is raised to 0; the comparison below uses the frame as given.
  state.frame = frame > 0 ? frame : 0;
  state.cpuTimeNs = cpu;
  const i64 now = agentUptimeClock.elapsedNs();
  if (frame == thread->activityFrame && thread->activityUptimeNs != -1) {
    const i64 d = cpu - thread->activityCpuNs;
    const i64 e = now - thread->activityUptimeNs;
    if (d >= 0 && e >= 1 && d * 100 <= e) {
      return;
    }
  }
  thread->activityFrame = frame;
  thread->activityCpuNs = cpu;
  thread->activityUptimeNs = now;
}
