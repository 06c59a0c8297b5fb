// Memory profiling in a JVM with a large heap, measured side by side with the
// bare JVMTI work it rests on and with the JVM's own class histogram:
//   - the object enumerator: create and free of records on 8 threads, against
//     the SetTag each create makes;
//   - instance counting, against a bare counting heap walk and
//     GC.class_histogram (also -parallel=1);
//   - advanceGeneration, against a bare tagging walk, with the JVM's RSS and
//     the full-GC pause before and after.
// The agent is loaded into the embedded JVM through the tests' trampoline.
//
// Usage: memory_profiling_jvm CLASSES TRAMPOLINE [MILLION_OBJECTS=32] [GC option]
#include <jni.h>
#include <jvmti.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "EmbeddedJvm.h"
#include "WallClock.h"
#include "core/JvmtiAgent.h"
#include "database/ThreadInfo.h"
#include "foundation/JavaGlobals.h"
#include "foundation/ScopedLock.h"
#include "foundation/WinTime.h"
#include "snapshots/InstanceCounting.h"
#include "snapshots/ObjectEnumerator.h"
#include "snapshots/ObjectGenerations.h"

namespace {

// Starts a JVM inside this process and runs the measurements from the main thread, which owns env;
// the enumerator's workers attach themselves and use their own JNIEnv. The enumerator is measured
// first, before the large heap is built, and then instance counting and generations run over that
// heap. Each part takes its bare reference in the same process, so that the printed ratios compare
// like with like. The order matters for the generation part, whose memory and pause figures depend
// on what ran before.
JavaVM* vm = nullptr;
JNIEnv* env = nullptr;
// Must be filled in before the JVM is created, because onLoad hands its buffer to the agent during
// startup.
std::string agentOptions;

jint onLoad(JavaVM* javaVm) { return Agent_OnLoad(javaVm, const_cast<char*>(agentOptions.c_str()), nullptr); }

using zorbench::rssMb;
using zorbench::seconds;
using zorbench::timed;

// Returns a local reference that is valid only on the thread of e, so each worker looks the class
// up for itself.
jclass fixture(JNIEnv* e) { return e->FindClass("zorbench/HeapFixture"); }

// Seconds spent in the fixture's gc method; the class and method lookups stay outside the timing.
double fullGc() {
  jclass c = fixture(env);
  jmethodID gc = env->GetStaticMethodID(c, "gc", "()V");
  const double t = timed([&] { env->CallStaticVoidMethod(c, gc); });
  env->DeleteLocalRef(c);
  return t;
}

// GetEnv with a JVMTI version makes a new environment on each call, with tags of its own. Bare
// runs therefore neither see nor disturb the agent's tags. The caller disposes of it, which also
// drops its tags.
jvmtiEnv* freshTaggingEnv() {
  jvmtiEnv* e = nullptr;
  vm->GetEnv(reinterpret_cast<void**>(&e), JVMTI_VERSION_1_1);
  jvmtiCapabilities caps{};
  caps.can_tag_objects = 1;
  e->AddCapabilities(&caps);
  return e;
}

// Wall time of the whole command, including the shell and the start of the jcmd process. Callers
// subtract the time of a trivial command to get at the work itself. A failing command is reported,
// but its time is still returned.
double jcmd(const std::string& command) {
  const std::string line = std::string(std::getenv("JAVA_HOME") ? std::getenv("JAVA_HOME") : "/usr/lib/jvm/default-java") +
                           "/bin/jcmd " + std::to_string(getpid()) + " " + command + " > /dev/null";
  return timed([&] {
    if (std::system(line.c_str()) != 0) std::fprintf(stderr, "jcmd failed: %s\n", line.c_str());
  });
}

// ---------------------------------------------------------------- enumerator

struct ThreadResult {
  // Seconds for the whole phase, not per object. Each worker writes only its own element, and the
  // main thread reads them after the join, so no lock is needed.
  double setTag = 0;
  double create = 0;
  double free = 0;
  double setTagCpu = 0;
  double createCpu = 0;
  double freeCpu = 0;
};

double threadCpuSeconds() { return static_cast<double>(getCurrentThreadCpuTimeNs()) / 1e9; }

// Wall and CPU time of the calling thread for f.
template <class F>
void timedWithCpu(double& wall, double& cpu, F&& f) {
  const double cpuStart = threadCpuSeconds();
  wall = timed(f);
  cpu = threadCpuSeconds() - cpuStart;
}

// On every thread, over objects of its own: SetTag in a fresh environment
// (the bare cost), createObjectAllocator (its SetTag included), then the
// frees of the records (the tags taken off first, so that the JVM reports
// none of its own).
void enumeratorBench(i32 threads, i32 perThread) {
  // One bare environment serves all workers, so SetTag is measured with the same number of
  // competing threads as the enumerator.
  jvmtiEnv* bare = freshTaggingEnv();
  std::vector<ThreadResult> results(static_cast<size_t>(threads));
  // Main and workers meet before and after each of the three phases.
  std::barrier sync(threads + 1);
  std::vector<std::thread> workers;
  for (i32 w = 0; w < threads; w++) {
    workers.emplace_back([&, w] {
      JNIEnv* e = nullptr;
      vm->AttachCurrentThread(reinterpret_cast<void**>(&e), nullptr);
      jclass c = fixture(e);
      auto array = static_cast<jobjectArray>(
          e->CallStaticObjectMethod(c, e->GetStaticMethodID(c, "objects", "(I)[Ljava/lang/Object;"), perThread));
      // Global references keep the objects reachable through all phases. The local ones are
      // deleted at once, or half a million of them would pile up in the thread's frame.
      std::vector<jobject> objects(static_cast<size_t>(perThread));
      for (i32 i = 0; i < perThread; i++) {
        jobject local = e->GetObjectArrayElement(array, i);
        objects[i] = e->NewGlobalRef(local);
        e->DeleteLocalRef(local);
      }
      // Looked up before the first barrier, so that its cost falls in no phase.
      ThreadInfo* t = threadInfoOf(e, nullptr);
      std::vector<i32> tags(static_cast<size_t>(perThread));
      sync.arrive_and_wait();
      timedWithCpu(results[w].setTag, results[w].setTagCpu, [&] {
        // Tags start at 1 because setting 0 means removing the tag.
        for (i32 i = 0; i < perThread; i++) bare->SetTag(objects[i], i + 1);
      });
      sync.arrive_and_wait();
      // Two waits in a row: the first ended the SetTag phase, this one starts the next. The
      // worker's six waits pair with two per phase in the main thread's loop; adding one on only
      // one side would hang the run.
      sync.arrive_and_wait();
      timedWithCpu(results[w].create, results[w].createCpu, [&] {
        for (i32 i = 0; i < perThread; i++) objectEnumerator->createObjectAllocator(objects[i], t, -1);
      });
      sync.arrive_and_wait();
      // Runs between two phases and is not timed. The tag has to be read before it is cleared,
      // since the number taken from it is what onObjectFree gets to find the record.
      for (i32 i = 0; i < perThread; i++) {
        jlong tag = 0;
        mainEnv->GetTag(objects[i], &tag);
        tags[i] = pureTagOf(tag);
        mainEnv->SetTag(objects[i], 0);
      }
      sync.arrive_and_wait();
      timedWithCpu(results[w].free, results[w].freeCpu, [&] {
        for (i32 i = 0; i < perThread; i++) objectEnumerator->onObjectFree(tags[i]);
      });
      sync.arrive_and_wait();
      for (i32 i = 0; i < perThread; i++) e->DeleteGlobalRef(objects[i]);
      e->DeleteLocalRef(array);
      e->DeleteLocalRef(c);
      vm->DetachCurrentThread();
    });
  }
  double wall[3];
  // The clock starts once all threads are released and stops when the last worker arrives, so a
  // phase's wall time is that of its slowest thread.
  for (double& phase : wall) {
    sync.arrive_and_wait();
    const auto start = std::chrono::steady_clock::now();
    sync.arrive_and_wait();
    phase = seconds(std::chrono::steady_clock::now() - start);
  }
  for (std::thread& w : workers) w.join();
  // Only after the join, as the workers use this environment.
  bare->DisposeEnvironment();
  ThreadResult sum;
  for (const ThreadResult& r : results) {
    sum.setTag += r.setTag;
    sum.create += r.create;
    sum.free += r.free;
    sum.setTagCpu += r.setTagCpu;
    sum.createCpu += r.createCpu;
    sum.freeCpu += r.freeCpu;
  }
  // Turns seconds summed over the threads into nanoseconds per object: 8 x 500,000 objects give a
  // factor of 250, so 2 s of summed thread time is 500 ns each.
  const double ns = 1e9 / (static_cast<double>(threads) * perThread);
  std::printf("enumerator, %d threads x %d objects, per object (thread time | CPU time):\n", threads, perThread);
  std::printf("  SetTag alone            %8.1f | %8.1f ns\n", sum.setTag * ns, sum.setTagCpu * ns);
  std::printf("  createObjectAllocator   %8.1f | %8.1f ns (its SetTag included)\n", sum.create * ns,
              sum.createCpu * ns);
  std::printf("  onObjectFree            %8.1f | %8.1f ns\n", sum.free * ns, sum.freeCpu * ns);
  // The create phase contains a SetTag, which is taken out here. With SetTag 200 ns, create 230 ns
  // and free 15 ns, 45 ns remain, a ratio of 0.225.
  const double own = (sum.create - sum.setTag + sum.free) * ns;
  const double ownCpu = (sum.createCpu - sum.setTagCpu + sum.freeCpu) * ns;
  std::printf("  enumerator's own (create - SetTag + free) %8.1f | %8.1f ns = %.3f | %.3f x SetTag (target < 0.25)\n",
              own, ownCpu, own / (sum.setTag * ns), ownCpu / (sum.setTagCpu * ns));
  std::printf("  wall: SetTag %.3f s, create %.3f s, free %.3f s\n", wall[0], wall[1], wall[2]);
}

// --------------------------------------------------------- instance counting

jvmtiIterationControl JNICALL countObject(jlong, jlong, jlong*, void* data) {
  // data points to the caller's counter. The tag is left untouched, so the walk measures visiting
  // alone.
  ++*static_cast<i64*>(data);
  return JVMTI_ITERATION_CONTINUE;
}

// The two walks alternate, so that a slow drift of the machine touches both alike. After sorting,
// index 1 of the three is the median.
void instanceCountingBench() {
  std::vector<double> bare;
  std::vector<double> ours;
  i64 objects = 0;
  for (int round = 0; round < 3; round++) {
    bare.push_back(timed([&] {
      // Reset in each round, so the printed count is that of the last walk and not the sum of
      // three.
      objects = 0;
      iterateOverHeap(instanceCountingEnv, &countObject, &objects);
    }));
    // The object is a temporary of the lambda's scope, so its destructor is timed along with the
    // constructor.
    ours.push_back(timed([&] { InstanceCounting counting(env, 0x40); }));
  }
  // VM.version does next to nothing in the JVM, so its time stands for starting jcmd and
  // attaching. With 0.3 s here and 1.1 s for a histogram, 0.8 s count as the histogram's own.
  const double baseline = jcmd("VM.version");
  const double histogram = jcmd("GC.class_histogram");
  const double serialHistogram = jcmd("GC.class_histogram -parallel=1");
  std::sort(bare.begin(), bare.end());
  std::sort(ours.begin(), ours.end());
  std::printf("instance counting over %lld objects (median of 3):\n", static_cast<long long>(objects));
  std::printf("  bare counting IterateOverHeap %7.3f s\n", bare[1]);
  std::printf("  InstanceCounting              %7.3f s = %.3f x the bare walk (target <= 1.2)\n", ours[1],
              ours[1] / bare[1]);
  std::printf("  jcmd GC.class_histogram       %7.3f s (%.3f s less jcmd's own %.3f s) -> ours / histogram = %.2f\n",
              histogram, histogram - baseline, baseline, ours[1] / (histogram - baseline));
  std::printf("  ... -parallel=1               %7.3f s (%.3f s less jcmd) -> ours / histogram = %.2f\n",
              serialHistogram, serialHistogram - baseline, ours[1] / (serialHistogram - baseline));
}

// -------------------------------------------------------------- generations

jvmtiIterationControl JNICALL tagObject(jlong, jlong, jlong* tag, void*) {
  *tag = jlong{1} << 32;
  return JVMTI_ITERATION_CONTINUE;
}

// The bare walk runs twice, each time into a fresh environment that is
// disposed of afterwards: the first pays for the tag map's memory the first
// time, the second (like advanceGeneration after it) reuses it.
void generationBench() {
  // The first collection clears garbage left by earlier work and its time is dropped; the second
  // gives the pause for a settled heap.
  fullGc();
  const double gcBefore = fullGc();
  const i64 rssBefore = rssMb();
  double bareWalk[2];
  i64 rssBare[2];
  double gcBare = 0;
  for (int round = 0; round < 2; round++) {
    jvmtiEnv* bare = freshTaggingEnv();
    bareWalk[round] = timed([&] { iterateOverHeap(bare, &tagObject, nullptr); });
    // Memory and pause are both taken while the environment still exists, as disposing of it would
    // drop the tags being measured. gcBare keeps the second round's value.
    rssBare[round] = rssMb();
    gcBare = fullGc();
    bare->DisposeEnvironment();
  }
  // Again one collection to settle, now without the bare walk's tags, to give the starting point
  // for advanceGeneration.
  fullGc();
  const double gcDisposed = fullGc();
  const i64 rssDisposed = rssMb();
  // Taking ourLock is part of the measured time.
  const double ours = timed([&] {
    ScopedLock lock(&ourLock, "bench:generation");
    advanceGeneration(env, ZString("bench"));
  });
  const i64 rssOurs = rssMb();
  // The new tags are still in place, so the difference from gcDisposed shows what they add to a
  // pause.
  const double gcOurs = fullGc();
  std::printf("advanceGeneration:\n");
  std::printf("  bare tagging walk  %7.3f s first (RSS %lld -> %lld MB), %7.3f s again (RSS %lld MB)\n", bareWalk[0],
              static_cast<long long>(rssBefore), static_cast<long long>(rssBare[0]), bareWalk[1],
              static_cast<long long>(rssBare[1]));
  std::printf("  full GC %.0f ms without tags, %.0f ms with the bare walk's tags, %.0f ms once disposed\n",
              gcBefore * 1000, gcBare * 1000, gcDisposed * 1000);
  std::printf("  advanceGeneration  %7.3f s = %.3f x the bare walk again, %.3f x the first (target <= 1.1);\n", ours,
              ours / bareWalk[1], ours / bareWalk[0]);
  std::printf("  RSS %lld -> %lld MB, full GC %.0f ms -> %.0f ms\n", static_cast<long long>(rssDisposed),
              static_cast<long long>(rssOurs), gcDisposed * 1000, gcOurs * 1000);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s CLASSES TRAMPOLINE [MILLION_OBJECTS] [GC option]\n", argv[0]);
    return 2;
  }
  const long long millions = argc > 3 ? std::atoll(argv[3]) : 32;
  const char* gcOption = argc > 4 ? argv[4] : "-XX:+UseG1GC";
  char dir[] = "/tmp/zorbench.XXXXXX";
  if (mkdtemp(dir) == nullptr) return 2;
  agentOptions = std::string("_no_java_version_check,logdir=") + dir + ",tmpdir=" + dir;
  // Allows 80 bytes per object, rounded down to whole GB, plus one: 32 million give 2560 / 1024 =
  // 2, hence -Xmx3g, and 100 million give -Xmx8g.
  const std::string heap = "-Xmx" + std::to_string(std::max(1LL, millions * 80 / 1024 + 1)) + "g";
  // jcmd attaches to this very process. With -Xrs the JVM does not handle the SIGQUIT that
  // normally starts the attach listener, so it is started with the JVM.
  if (!zortest::createEmbeddedJvm(argv[1], argv[2], &onLoad, {heap, gcOption, "-XX:+StartAttachListener", "-Xrs"}, &vm,
                                  &env)) {
    return 2;
  }
  std::printf("JVM %s %s, heap of about %lldM objects\n", gcOption, heap.c_str(), millions);
  enumeratorBench(8, 500000);
  // A single thread shows the costs without contention, to set against the run with eight.
  enumeratorBench(1, 500000);

  jclass c = fixture(env);
  const double build = timed([&] {
    env->CallStaticLongMethod(c, env->GetStaticMethodID(c, "build", "(J)J"), static_cast<jlong>(millions * 1000000));
  });
  // Collect what building left behind before the memory is read.
  fullGc();
  std::printf("heap built in %.1f s, RSS %lld MB\n", build, static_cast<long long>(rssMb()));
  instanceCountingBench();
  generationBench();
  // _Exit does not flush stdio, so without this the last results could be lost when the output
  // goes to a pipe or file.
  std::fflush(stdout);
  std::system((std::string("rm -rf '") + dir + "'").c_str());
  // Ends the process with the JVM still running, skipping static destructors and exit handlers.
  std::_Exit(0);
}
