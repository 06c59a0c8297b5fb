// One sampling pass over 200 threads parked 100 frames deep, in a JVM
// embedded in this binary: the bare JVMTI GetAllStackTraces pass (the least
// any stack sampler does) beside the agent's synchronous sampler, which also
// turns every stack into frames and charges their times. And the frame tree
// under a frame with 5000 callees: the agent's child index beside a walk of
// the sibling list.
#include <benchmark/benchmark.h>
#include <jni.h>
#include <jvmti.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "EmbeddedJvm.h"
#include "database/CodePointStorage.h"
#include "database/DB.h"
#include "database/JavaSampling.h"
#include "database/ThreadInfo.h"
#include "database/ZFrameStorage.h"
#include "foundation/JavaGlobals.h"
#include "foundation/ScopedLock.h"
#include "state/JavaGlobals.h"

namespace {

JNIEnv* env = nullptr;

jint onLoad(JavaVM* vm) {
  if (vm->GetEnv(reinterpret_cast<void**>(&mainEnv), JVMTI_VERSION_1_1) != JNI_OK) return 1;
  jvmtiCapabilities caps{};
  caps.can_get_thread_cpu_time = 1;
  caps.can_get_line_numbers = 1;
  caps.can_get_source_file_name = 1;
  return mainEnv->AddCapabilities(&caps) == JVMTI_ERROR_NONE ? 0 : 2;
}

// The JVM with 200 parked threads, each with its thread record.
bool startJvm() {
  static bool started = false;
  if (started) return env != nullptr;
  started = true;
  JavaVM* vm = nullptr;
  if (!zortest::createEmbeddedJvm(ZOR_BENCH_CLASSES, ZOR_BENCH_TRAMPOLINE, &onLoad, {"-Xrs"}, &vm, &env)) {
    env = nullptr;
    return false;
  }
  createDatabase(100);
  jclass fixture = env->FindClass("com/zorvane/samples/CpuBurn");
  env->CallStaticVoidMethod(fixture, env->GetStaticMethodID(fixture, "parkDeep", "(II)V"), 200, 100);
  jint count = 0;
  jthread* threads = nullptr;
  mainEnv->GetAllThreads(&count, &threads);
  ScopedLock lock(&ourLock, "bench");
  for (jint i = 0; i < count; i++) {
    auto* t = new ThreadInfo(ZString(), ZString(), 0, 0, env->NewGlobalRef(threads[i]), false);
    mainEnv->SetThreadLocalStorage(threads[i], t);
    addToAllThreads(t, lock);
  }
  statusWord |= 0x4;
  return true;
}

void BM_BareGetAllStackTraces(benchmark::State& state) {
  if (!startJvm()) return state.SkipWithError("no JVM");
  for (auto _ : state) {
    jvmtiStackInfo* stacks = nullptr;
    jint count = 0;
    mainEnv->GetAllStackTraces(10000, &stacks, &count);
    env->EnsureLocalCapacity(count + 16);
    for (jint i = 0; i < count; i++) env->DeleteLocalRef(stacks[i].thread);
    mainEnv->Deallocate(reinterpret_cast<unsigned char*>(stacks));
  }
}
BENCHMARK(BM_BareGetAllStackTraces)->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_SyncSamplerPass(benchmark::State& state) {
  if (!startJvm()) return state.SkipWithError("no JVM");
  ScopedLock lock(&ourLock, "bench");
  samplers.sync.sample(lock, env);  // the first pass makes the frames
  for (auto _ : state) {
    samplers.sync.sample(lock, env);
  }
}
BENCHMARK(BM_SyncSamplerPass)->Unit(benchmark::kMillisecond)->MinTime(2);

// childOf among n existing children: the agent's index, and the sibling
// list walked from the first child as the tree alone would have it.
struct FanOut {
  i32 parent = 0;
  std::vector<u32> keys;
};

FanOut& fanOut(i32 n) {
  static std::vector<FanOut*> made(8, nullptr);
  const size_t slot = n <= 5 ? 0 : 1;
  if (made[slot] == nullptr) {
    if (ourDb == nullptr) createDatabase(100);
    auto* f = new FanOut();
    ScopedLock lock(&ourLock, "bench");
    f->parent = ZFrameStorage::frameOf(0, 4000 + static_cast<i32>(slot), 0);
    for (i32 i = 0; i < n; i++) {
      const u32 key = codePointOf(3000, 1 + i);
      ZFrameStorage::childOf(f->parent, key);
      f->keys.push_back(key);
    }
    made[slot] = f;
  }
  return *made[slot];
}

void BM_ChildOfFanOut(benchmark::State& state) {
  FanOut& f = fanOut(static_cast<i32>(state.range(0)));
  std::mt19937 random(7);
  ScopedLock lock(&ourLock, "bench");
  for (auto _ : state) {
    benchmark::DoNotOptimize(ZFrameStorage::childOf(f.parent, f.keys[random() % f.keys.size()]));
  }
}
BENCHMARK(BM_ChildOfFanOut)->Arg(5)->Arg(5000);

void BM_SiblingWalkFanOut(benchmark::State& state) {
  FanOut& f = fanOut(static_cast<i32>(state.range(0)));
  std::mt19937 random(7);
  ScopedLock lock(&ourLock, "bench");
  for (auto _ : state) {
    const u32 key = f.keys[random() % f.keys.size()];
    i32 c = ourDb->frameTable->record(f.parent, false)->firstChild;
    while (c >= 0 && ourDb->frameTable->record(c, false)->key != key) c = ourDb->frameTable->record(c, false)->nextSibling;
    benchmark::DoNotOptimize(c);
  }
}
BENCHMARK(BM_SiblingWalkFanOut)->Arg(5)->Arg(5000);

}  // namespace
