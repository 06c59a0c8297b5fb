// The agent's locks against the JVM's own waits, each case with a thread
// that holds ourLock and keeps entering the JVM (a JNI and a JVMTI call in
// turn) meanwhile:
// - HeapWalks: the heap walks stop every other thread while they first
//   reallocate the objects that compiled code keeps in registers, and the
//   reallocation raises allocation events on the walking thread, which with
//   sampled stacks take ourLock. Unless the walk waits for ourLock first, the
//   holder stops at its next entry into the JVM while the walker's event
//   waits for it. A case proves its point only in a round in which the JVM
//   did reallocate (the walking thread's allocation count grew); some round
//   of each case must.
// - Installation: the Callback class is redefined while a retransformation
//   of it waits in the class-file load hook for ourLock; a redefinition made
//   with ourLock held waits for that retransformation, which waits for it.
// - SamplerThread: the first sampling start makes the sampler thread, whose
//   java.lang.Thread constructor takes its thread group's monitor, while
//   another thread holds that monitor and calls a native that takes ourLock.
// A watchdog ends the process with "deadlocked" when a round does not end
// within a minute: the JVM froze. Runs in a JVM embedded in this binary with
// the agent loaded through the trampoline, with -Xcheck:jni; each fixture in
// a process of its own.
#include <gtest/gtest.h>
#include <jni.h>
#include <jvmti.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "EmbeddedAgentTests.h"
#include "EmbeddedJvm.h"
#include "JvmRunner.h"
#include "core/CallbackNatives.h"
#include "core/JvmtiAgent.h"
#include "database/JavaSampling.h"
#include "database/ThreadInfo.h"
#include "foundation/JavaGlobals.h"
#include "foundation/ScopedLock.h"
#include "instrumentation/Instrumentation.h"
#include "snapshots/InstanceCounting.h"
#include "snapshots/Snapshoting.h"
#include "state/JavaGlobals.h"

namespace {

JavaVM* vm = nullptr;
JNIEnv* env = nullptr;
std::string agentOptions;
std::string logDir;

jint onLoad(JavaVM* javaVm) { return Agent_OnLoad(javaVm, const_cast<char*>(agentOptions.c_str()), nullptr); }

jclass scenes() { return env->FindClass("zortest/LockScenes"); }

void callScene(const char* name) {
  jclass c = scenes();
  env->CallStaticVoidMethod(c, env->GetStaticMethodID(c, name, "()V"));
  ASSERT_FALSE(env->ExceptionCheck()) << name;
  env->DeleteLocalRef(c);
}

jlong registersRounds() {
  jclass c = scenes();
  const jlong n = env->CallStaticLongMethod(c, env->GetStaticMethodID(c, "rounds", "()J"));
  EXPECT_FALSE(env->ExceptionCheck());
  env->DeleteLocalRef(c);
  return n;
}

std::string jstringToText(jstring text) {
  if (text == nullptr) return "";
  const char* chars = env->GetStringUTFChars(text, nullptr);
  std::string out = chars;
  env->ReleaseStringUTFChars(text, chars);
  env->DeleteLocalRef(text);
  return out;
}

// The allocation bytes counted on a thread's record (every recorded
// allocation adds its size first).
i64 allocatedOn(jthread thread) {
  ThreadInfo* t = threadInfoOf(env, thread);
  return t == nullptr ? 0 : __atomic_load_n(&t->createdObjectSize, __ATOMIC_RELAXED);
}

// A Java thread of its own that, on request, takes ourLock, keeps entering
// the JVM (a JNI and a JVMTI call in turn) for a while, then lets it go.
class LockHolder {
 public:
  LockHolder() : thread([this] { run(); }) {
    std::unique_lock<std::mutex> hold(mutex);
    changed.wait(hold, [this] { return attached; });
  }
  ~LockHolder() {
    {
      std::lock_guard<std::mutex> hold(mutex);
      quit = true;
    }
    changed.notify_all();
    thread.join();
  }

  // Returns once ourLock is held; the holder lets it go after holdMs.
  void holdFor(int holdMs) {
    std::unique_lock<std::mutex> hold(mutex);
    requestMs = holdMs;
    held = false;
    released = false;
    changed.notify_all();
    changed.wait(hold, [this] { return held; });
  }
  void waitReleased() {
    std::unique_lock<std::mutex> hold(mutex);
    changed.wait(hold, [this] { return released; });
  }

 private:
  void run() {
    JNIEnv* e = nullptr;
    JavaVMAttachArgs args{JNI_VERSION_1_8, const_cast<char*>("lock-holder"), nullptr};
    if (vm->AttachCurrentThread(reinterpret_cast<void**>(&e), &args) != JNI_OK) std::abort();
    jclass stringClass = e->FindClass("java/lang/String");
    jobject text = e->NewStringUTF("entering the JVM");
    {
      std::lock_guard<std::mutex> hold(mutex);
      attached = true;
    }
    changed.notify_all();
    for (;;) {
      int ms;
      {
        std::unique_lock<std::mutex> hold(mutex);
        changed.wait(hold, [this] { return quit || requestMs > 0; });
        if (quit) break;
        ms = requestMs;
        requestMs = 0;
      }
      {
        ScopedLock lock(&ourLock, "Test:1");
        {
          std::lock_guard<std::mutex> hold(mutex);
          held = true;
        }
        changed.notify_all();
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
          jclass c = e->GetObjectClass(text);
          e->DeleteLocalRef(c);
          jvmtiPhase phase;
          mainEnv->GetPhase(&phase);
        }
      }
      {
        std::lock_guard<std::mutex> hold(mutex);
        released = true;
      }
      changed.notify_all();
    }
    e->DeleteLocalRef(text);
    e->DeleteLocalRef(stringClass);
    vm->DetachCurrentThread();
  }

  std::mutex mutex;
  std::condition_variable changed;
  bool attached = false;
  bool quit = false;
  int requestMs = 0;
  bool held = false;
  bool released = false;
  std::thread thread;
};

// Ends the process when a round takes longer than a minute: the JVM froze.
class Watchdog {
 public:
  explicit Watchdog(std::string what) : what(std::move(what)), thread([this] { watch(); }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> hold(mutex);
      done = true;
    }
    changed.notify_all();
    thread.join();
  }

 private:
  void watch() {
    std::unique_lock<std::mutex> hold(mutex);
    if (!changed.wait_for(hold, std::chrono::seconds(60), [this] { return done; })) {
      std::fprintf(stderr, "deadlocked: %s\n", what.c_str());
      std::fflush(stderr);
      std::_Exit(1);
    }
  }
  std::string what;
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
  std::thread thread;
};

class HeapWalks : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Objects of the registers thread are reallocated only once its loop
    // runs compiled.
    callScene("startRegisters");
    while (registersRounds() < 50000) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(jstringToText(Java_com_zorvane_runtime_Callback_startAllocationRecording(env, nullptr, 1, 0, 0x2002,
                                                                                         nullptr)),
              "");
  }

  void SetUp() override { ASSERT_EQ(env->PushLocalFrame(64), 0); }
  void TearDown() override {
    EXPECT_FALSE(env->ExceptionCheck());
    env->ExceptionClear();
    env->PopLocalFrame(nullptr);
  }

  // Rounds of: the holder takes ourLock, then stopper runs (and returns true
  // when the JVM reallocated objects for it). Returns the rounds that proved
  // the point; stops at the first.
  static int roundsThatReallocated(const char* what, const std::function<bool()>& stopper) {
    LockHolder holder;
    for (int round = 1; round <= 20; round++) {
      // The heap sampler takes every allocation of a thread only from its
      // next sampled one on: one outside the buffers of the thread.
      env->DeleteLocalRef(env->NewByteArray(8 << 20));
      Watchdog watchdog(std::string(what) + ", round " + std::to_string(round));
      holder.holdFor(150);
      const bool reallocated = stopper();
      holder.waitReleased();
      if (reallocated) return round;
    }
    return 0;
  }
};

TEST_F(HeapWalks, InstanceCountingWhileAnotherThreadHoldsOurLock) {
  const int round = roundsThatReallocated("instance counting", [] {
    const i64 before = allocatedOn(nullptr);
    InstanceCounting counting(env, 0x40);
    return allocatedOn(nullptr) > before;
  });
  EXPECT_GT(round, 0) << "the JVM never reallocated an object for the heap walk";
}

TEST_F(HeapWalks, GenerationWhileAnotherThreadHoldsOurLock) {
  const int round = roundsThatReallocated("advanceGeneration", [] {
    const i64 before = allocatedOn(nullptr);
    jstring description = env->NewStringUTF("lock rules");
    Java_com_zorvane_runtime_Callback_advanceGeneration(env, nullptr, description);
    env->DeleteLocalRef(description);
    return allocatedOn(nullptr) > before;
  });
  EXPECT_GT(round, 0) << "the JVM never reallocated an object for the heap walk";
}

TEST_F(HeapWalks, MemorySnapshotWhileAnotherThreadHoldsOurLock) {
  const int round = roundsThatReallocated("memory snapshot", [] {
    const i64 before = allocatedOn(nullptr);
    jstring path = env->NewStringUTF((logDir + "/rules.snapshot").c_str());
    jstring error = captureSnapshotToFile(env, path, 0, 1);
    EXPECT_EQ(jstringToText(error), "");
    env->DeleteLocalRef(path);
    std::remove((logDir + "/rules.snapshot").c_str());
    return allocatedOn(nullptr) > before;
  });
  EXPECT_GT(round, 0) << "the JVM never reallocated an object for the heap walks";
}

// A Java thread of its own (attached to the JVM at once) that runs body
// once it is told to go.
class JavaThreadRunning {
 public:
  JavaThreadRunning(const char* name, std::function<void(JNIEnv*)> body)
      : thread([this, name, body = std::move(body)] {
          JNIEnv* e = nullptr;
          JavaVMAttachArgs args{JNI_VERSION_1_8, const_cast<char*>(name), nullptr};
          if (vm->AttachCurrentThread(reinterpret_cast<void**>(&e), &args) != JNI_OK) std::abort();
          {
            std::unique_lock<std::mutex> hold(mutex);
            attached = true;
            changed.notify_all();
            changed.wait(hold, [this] { return going; });
          }
          body(e);
          vm->DetachCurrentThread();
        }) {
    std::unique_lock<std::mutex> hold(mutex);
    changed.wait(hold, [this] { return attached; });
  }
  ~JavaThreadRunning() {
    go();
    thread.join();
  }
  void go() {
    std::lock_guard<std::mutex> hold(mutex);
    going = true;
    changed.notify_all();
  }

 private:
  std::mutex mutex;
  std::condition_variable changed;
  bool attached = false;
  bool going = false;
  std::thread thread;
};

class Installation : public ::testing::Test {};

// The redefinition waits first for ourLock behind the holder, the
// retransformation's hook waits behind it; once the holder lets go, the
// redefinition runs first.
TEST_F(Installation, RedefinitionWhileARetransformationOfCallbackWaitsForOurLock) {
  LockHolder holder;
  for (int round = 1; round <= 3; round++) {
    Watchdog watchdog("installation, round " + std::to_string(round));
    {
      JavaThreadRunning installer("installer", [](JNIEnv* e) { installCallbackClass(e); });
      JavaThreadRunning retransformer("retransformer", [](JNIEnv* e) {
        jclass callback = e->FindClass("com/zorvane/runtime/Callback");
        EXPECT_EQ(mainEnv->RetransformClasses(1, &callback), JVMTI_ERROR_NONE);
        e->DeleteLocalRef(callback);
      });
      holder.holdFor(600);
      installer.go();
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      retransformer.go();
      holder.waitReleased();
    }
  }
}

class SamplerThread : public ::testing::Test {};

TEST_F(SamplerThread, FirstSamplingStartWhileAThreadHoldsTheThreadGroup) {
  ASSERT_FALSE(samplerThreadStarted);
  Watchdog watchdog("first sampling start");
  jclass c = scenes();
  jobject holder = env->CallStaticObjectMethod(
      c, env->GetStaticMethodID(c, "holdGroupThenAskTheAgent", "(J)Ljava/lang/Thread;"), static_cast<jlong>(300));
  ASSERT_FALSE(env->ExceptionCheck());
  EXPECT_EQ(jstringToText(Java_com_zorvane_runtime_Callback_startCpuProfiling(env, nullptr, 4, nullptr)), "");
  EXPECT_TRUE(samplerThreadStarted);
  jclass threadClass = env->FindClass("java/lang/Thread");
  env->CallVoidMethod(holder, env->GetMethodID(threadClass, "join", "()V"));
  EXPECT_FALSE(env->ExceptionCheck());
  Java_com_zorvane_runtime_Callback_stopCpuProfiling(env, nullptr, JNI_FALSE);
  env->DeleteLocalRef(threadClass);
  env->DeleteLocalRef(holder);
  env->DeleteLocalRef(c);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  std::string classes;
  std::string trampoline;
  if (!zortest::embeddedTestSetup("zorlocks", &classes, &trampoline, &logDir)) return 2;
  agentOptions = "_no_java_version_check,_heap_sampling_interval=0,logdir=" + logDir + ",tmpdir=" + logDir;
  if (!zortest::createEmbeddedJvm(classes, trampoline, &onLoad,
                                  {"-Xmx256m", "-Xcheck:jni", "-Xrs", "-XX:CompileCommand=quiet",
                                   "-XX:CompileCommand=dontinline,zortest/LockScenes.pause"},
                                  &vm, &env)) {
    return 2;
  }
  zortest::runTestsInEmbeddedAgent(env, logDir);
}
