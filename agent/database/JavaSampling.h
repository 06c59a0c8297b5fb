#pragma once

#include <jni.h>
#include <jvmti.h>

#include "database/SamplingSettings.h"
#include "foundation/Types.h"
#include "foundation/ZString.h"

class ScopedLock;
class ThreadInfo;
struct TelemetryRecord;
struct _ThreadState;

// CPU sampling: the agent thread "ZORAgent-CpuSampler" takes a stack sample
// of all Java threads every sampling period while CPU sampling or allocation
// recording with sampled stacks runs, holding ourLock for each whole pass.

// A kind of sampler. No virtual destructor: the samplers live for the
// process.
class Sampler {
 public:
  // errorText, empty on success.
  virtual ZString& start(ZString& errorText, i64 mode, SamplingSettings& settings) = 0;
  virtual void stop() = 0;
  virtual void sample(ScopedLock& lock, JNIEnv* jni) = 0;
};

// Samples with JVMTI GetAllStackTraces.
class SyncSampler : public Sampler {
 public:
  ZString& start(ZString& errorText, i64 mode, SamplingSettings& settings) override;
  void stop() override;
  void sample(ScopedLock& lock, JNIEnv* jni) override;
};

// Not supported on this platform: its start fails.
class AsyncSampler : public Sampler {
 public:
  ZString& start(ZString& errorText, i64 mode, SamplingSettings& settings) override;
  void stop() override;
  void sample(ScopedLock& lock, JNIEnv* jni) override;
};

struct Samplers {
  AsyncSampler async;
  SyncSampler sync;

  // The sampler of sampler bits 0 (synchronous), 0x20000 or 0x40000.
  Sampler& of(i64 bits);
};

extern Samplers& samplers;
// The sampler thread exists (it is started once and never stopped).
extern bool samplerThreadStarted;

// CPU sampling or allocation recording with sampled stacks runs.
bool sampledModeRuns();

// Starts the sampler thread once, without ourLock held: the new
// java.lang.Thread runs Java code that takes the monitor of its thread group,
// which a thread may hold while its allocation waits for ourLock. Called
// before a sampled mode starts.
void startSamplerThread(JNIEnv* jni);
// These four run under ourLock, after startSamplerThread. The error text is
// empty on success.
ZString startSampling(Samplers& all, JNIEnv* jni, i64 mode, const ZString* settingsText);
void stopSampling(Samplers& all);
ZString restartSampling(Samplers& all, JNIEnv* jni, i64 mode, const ZString* settingsText);
void ensureSamplerRunning(Samplers& all, JNIEnv* jni);

void JNICALL samplerThreadMain(jvmtiEnv* jvmti, JNIEnv* jni, void* arg);

// The state of every live thread into a telemetry record (stack telemetry).
void collectThreadStates(ScopedLock& lock, JNIEnv* jni, TelemetryRecord* record);
// Fills state and keeps the thread's activity fields while it stays idle in
// the same frame.
void updateThreadActivity(ThreadInfo* thread, i32 frame, _ThreadState& state);
