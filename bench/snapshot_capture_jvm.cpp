// The memory snapshot's capture against the bare JVMTI walks it is made of,
// in one embedded JVM with a large heap of small objects:
//   - the bare walks, in a JVMTI environment of their own: tagging every
//     object, tagging them again, reading every tag (IterateOverHeap),
//     IterateThroughHeap over the tagged objects (plain, with the
//     primitive-array and with the primitive-field callbacks),
//     FollowReferences from the roots, and the roots alone;
//   - the capture (Callback.captureSnapshot), its passes timed from its log
//     lines, against the sum of the bare walks it runs;
//   - a second capture, with the agent's own heap memory read at the
//     fill-in (everything the capture holds then: 12 bytes per object plus
//     the class descriptions).
// The agent is loaded into the embedded JVM through the tests' trampoline.
// jmap and the peak resident sizes are measured in separate JVMs by
// snapshot_capture.sh.
//
// Usage: snapshot_capture_jvm CLASSES TRAMPOLINE [MILLION_OBJECTS=30] [DIR=/tmp]
#include <jni.h>
#include <jvmti.h>
#include <malloc.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "EmbeddedJvm.h"
#include "WallClock.h"
#include "core/CallbackNatives.h"
#include "core/JvmtiAgent.h"
#include "database/ThreadInfo.h"
#include "foundation/JavaGlobals.h"
#include "foundation/WinTime.h"
#include "snapshots/MemorySnapshotJava.h"

namespace {

// Times single JVMTI walks over a heap built by zorbench/HeapFixture, then two captures of the
// same heap, and sets each pass of the first beside the walks it stands for. The walks must come
// before the table, as their times are its divisors, and the second capture relies on the tags
// left by the first. Pass times are not measured here but taken from the agent's log, which
// agentLogText reads, wsnLines filters and between subtracts. The walks' callbacks share one
// counter.
JavaVM* vm = nullptr;
JNIEnv* env = nullptr;
std::string agentOptions;
std::string logDir;

// The agent gets the buffer of the global string itself, so agentOptions must be complete before
// the JVM is created.
jint onLoad(JavaVM* javaVm) { return Agent_OnLoad(javaVm, const_cast<char*>(agentOptions.c_str()), nullptr); }

using zorbench::rssMb;
using zorbench::seconds;
using zorbench::timed;

// glibc counts large blocks that malloc maps on their own in hblkhd and not in uordblks, so both
// are needed for the bytes in use.
long long mallocBytes() {
  const struct mallinfo2 m = mallinfo2();
  return static_cast<long long>(m.uordblks + m.hblkhd);
}

// Gives -1 when stat fails; the shift to megabytes in main leaves that at -1.
long long fileSize(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// ---------------------------------------------------------------- bare walks

jlong counter = 0;

// The counter is raised before it is stored, so the first tag is 1 and no tag is 0. JVMTI takes 0
// as untagged, and the filtered walks would then pass over the object.
jvmtiIterationControl JNICALL tagEach(jlong, jlong, jlong* tag, void*) {
  *tag = ++counter;
  return JVMTI_ITERATION_CONTINUE;
}
// Comparing the tag and adding the outcome to the global counter keeps the read of the tag from
// being optimized away; the sum itself is not reported.
jvmtiIterationControl JNICALL readEach(jlong classTag, jlong, jlong* tag, void*) {
  counter += *tag == classTag ? 1 : 0;
  return JVMTI_ITERATION_CONTINUE;
}
jint JNICALL visitEach(jlong, jlong, jlong*, jint, void*) {
  ++counter;
  return JVMTI_VISIT_OBJECTS;
}
// Adds the array's length without touching its elements, so the time is that of the JVM finding
// and handing over the arrays.
jint JNICALL arrayValues(jlong, jlong, jlong*, jint count, jvmtiPrimitiveType, const void*, void*) {
  counter += count;
  return JVMTI_VISIT_OBJECTS;
}
jint JNICALL primitiveField(jvmtiHeapReferenceKind, const jvmtiHeapReferenceInfo*, jlong, jlong*, jvalue,
                            jvmtiPrimitiveType, void*) {
  ++counter;
  return JVMTI_VISIT_OBJECTS;
}
// Returning JVMTI_VISIT_OBJECTS makes FollowReferences go on into the object referred to; without
// it the walk would end at what the roots refer to directly.
jint JNICALL reference(jvmtiHeapReferenceKind, const jvmtiHeapReferenceInfo*, jlong, jlong, jlong, jlong*, jlong*,
                       jint, void*) {
  ++counter;
  return JVMTI_VISIT_OBJECTS;
}
jvmtiIterationControl JNICALL rootEach(jvmtiHeapRootKind, jlong, jlong, jlong*, void*) {
  ++counter;
  return JVMTI_ITERATION_CONTINUE;
}
jvmtiIterationControl JNICALL stackEach(jvmtiHeapRootKind, jlong, jlong, jlong*, jlong, jint, jmethodID, jint, void*) {
  ++counter;
  return JVMTI_ITERATION_CONTINUE;
}

// Seconds spent in each walk. main combines them into the bare cost of each capture pass, and some
// walks serve more than one pass.
struct BareWalks {
  double tagAll = 0;
  double retagAll = 0;
  double readAll = 0;
  double through = 0;
  double throughArrays = 0;
  double throughFields = 0;
  double follow = 0;
  double roots = 0;
};

// Tags belong to the JVMTI environment that set them, so these walks leave those of mainEnv alone.
// Tagging has to come first, because the later filtered walks report only tagged objects.
BareWalks bareWalks() {
  jvmtiEnv* e = nullptr;
  vm->GetEnv(reinterpret_cast<void**>(&e), JVMTI_VERSION_1_1);
  jvmtiCapabilities caps{};
  // The heap walks below need this capability, so it is added before the first of them.
  caps.can_tag_objects = 1;
  e->AddCapabilities(&caps);
  BareWalks w;
  const long long rssBefore = rssMb();
  w.tagAll = timed([&] { e->IterateOverHeap(JVMTI_HEAP_OBJECT_EITHER, &tagEach, nullptr); });
  // Saved now because the counter is never reset: after tagging 1000 objects it is 1000, and
  // tagging the same ones again takes it to 2000.
  const long long tagged = counter;
  const long long rssTagged = rssMb();
  // The same walk again, but the objects now have tags, so this times replacing tags and not
  // creating them.
  w.retagAll = timed([&] { e->IterateOverHeap(JVMTI_HEAP_OBJECT_EITHER, &tagEach, nullptr); });
  w.readAll = timed([&] { e->IterateOverHeap(JVMTI_HEAP_OBJECT_EITHER, &readEach, nullptr); });
  jvmtiHeapCallbacks cb{};
  cb.heap_iteration_callback = &visitEach;
  // The filter names what is left out: untagged objects are skipped and tagged ones are reported.
  w.through = timed([&] { e->IterateThroughHeap(JVMTI_HEAP_FILTER_UNTAGGED, nullptr, &cb, nullptr); });
  // The per-object callback stays set, so this walk does the work of the one before and hands over
  // the primitive arrays as well.
  cb.array_primitive_value_callback = &arrayValues;
  w.throughArrays = timed([&] { e->IterateThroughHeap(JVMTI_HEAP_FILTER_UNTAGGED, nullptr, &cb, nullptr); });
  // Clears the callbacks of the previous walk, so that only primitive fields are reported and
  // timed.
  std::memset(&cb, 0, sizeof cb);
  cb.primitive_field_callback = &primitiveField;
  w.throughFields = timed([&] { e->IterateThroughHeap(JVMTI_HEAP_FILTER_UNTAGGED, nullptr, &cb, nullptr); });
  std::memset(&cb, 0, sizeof cb);
  cb.heap_reference_callback = &reference;
  w.follow = timed([&] { e->FollowReferences(JVMTI_HEAP_FILTER_UNTAGGED, nullptr, nullptr, &cb, nullptr); });
  // The object-reference callback is null, so the walk stops at the heap and stack roots.
  w.roots = timed([&] { e->IterateOverReachableObjects(&rootEach, &stackEach, nullptr, nullptr); });
  std::printf("bare JVMTI walks over %lld objects (an environment of their own):\n", tagged);
  std::printf("  tag every object (IterateOverHeap)      %7.2f s  (RSS +%lld MB)\n", w.tagAll,
              rssTagged - rssBefore);
  std::printf("  tag them again                          %7.2f s\n", w.retagAll);
  std::printf("  read every tag                          %7.2f s\n", w.readAll);
  std::printf("  IterateThroughHeap, tagged objects      %7.2f s\n", w.through);
  std::printf("    with primitive-array callback         %7.2f s\n", w.throughArrays);
  std::printf("    primitive-field walk                  %7.2f s\n", w.throughFields);
  std::printf("  FollowReferences from the roots         %7.2f s\n", w.follow);
  std::printf("  roots only (IterateOverReachableObjects) %6.2f s\n", w.roots);
  // Drops this environment's tags, so that they are gone before the captures run.
  e->DisposeEnvironment();
  return w;
}

// ---------------------------------------------------------------- the capture

std::string capture(const std::string& path) {
  jstring p = env->NewStringUTF(path.c_str());
  // Calls the native method's function directly from C++, with null in the place of its class
  // argument.
  auto* r = static_cast<jstring>(Java_com_zorvane_runtime_Callback_captureSnapshot(env, nullptr, p, 0, 1));
  std::string text = "null";
  // Checked before the result is used, since a pending exception makes the returned reference
  // meaningless, and cleared so that the JNI calls that follow are allowed.
  if (env->ExceptionCheck()) {
    env->ExceptionDescribe();
    env->ExceptionClear();
    text = "exception";
  } else if (r != nullptr) {
    const char* c = env->GetStringUTFChars(r, nullptr);
    text = c;
    env->ReleaseStringUTFChars(r, c);
  }
  env->DeleteLocalRef(p);
  return text;
}

std::string agentLogText() {
  std::string found;
  // The directory is quoted but the pattern is not, so the shell still expands *.log. If the
  // command cannot start, the text stays empty.
  std::string cmd = "cat '" + logDir + "'/*.log";
  FILE* f = popen(cmd.c_str(), "r");
  char buf[65536];
  size_t n;
  while (f != nullptr && (n = fread(buf, 1, sizeof buf, f)) > 0) found.append(buf, n);
  if (f != nullptr) pclose(f);
  return found;
}

// The time of each "WSN: " line of the last capture (seconds since load).
std::vector<std::pair<double, std::string>> wsnLines(const std::string& log, const std::string& path) {
  std::vector<std::pair<double, std::string>> out;
  std::istringstream in(log);
  std::string line;
  bool inCapture = false;
  while (std::getline(in, line)) {
    const size_t wsn = line.find("WSN: ");
    if (wsn == std::string::npos) continue;
    const std::string text = line.substr(wsn + 5);
    // Only the full path starts a capture, so lines of a capture to another file are passed over.
    // A repeated start clears what was collected, which leaves the last capture.
    if (text == "starting " + path) {
      inCapture = true;
      out.clear();
    }
    if (!inCapture) continue;
    // The time is the number after the first space of the line: "I 12.5 WSN: done" would give 12.5
    // and "done".
    out.emplace_back(std::atof(line.c_str() + line.find(' ') + 1), text);
    if (text == "done") inCapture = false;
  }
  return out;
}

// Matches by prefix: the first line that begins with from, then the first from there on that
// begins with to. Times 3.0 and 4.5 give 1.5; if either line is missing the result is -1.
double between(const std::vector<std::pair<double, std::string>>& lines, const std::string& from,
               const std::string& to) {
  double a = -1;
  double b = -1;
  for (const auto& [t, text] : lines) {
    if (a < 0 && text.rfind(from, 0) == 0) a = t;
    if (a >= 0 && b < 0 && text.rfind(to, 0) == 0) b = t;
  }
  return a < 0 || b < 0 ? -1 : b - a;
}

long long heldAtMap = -1;
// Receives the name of each step through captureStepHook and records the malloc total only at
// "map". main sets the hook for the second capture alone.
void measureAtMap(const char* step) {
  if (std::strcmp(step, "map") == 0) heldAtMap = mallocBytes();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s CLASSES TRAMPOLINE [MILLION_OBJECTS] [DIR]\n", argv[0]);
    return 2;
  }
  const long long millions = argc > 3 ? std::atoll(argv[3]) : 30;
  const std::string base = argc > 4 ? argv[4] : "/tmp";
  char dir[4096];
  std::snprintf(dir, sizeof dir, "%s/zorsnapbench.XXXXXX", base.c_str());
  if (mkdtemp(dir) == nullptr) return 2;
  logDir = dir;
  // Must follow mkdtemp, which writes the final name into dir in place.
  agentOptions = std::string("_no_java_version_check,logdir=") + dir + ",tmpdir=" + dir;
  // Allows 80 bytes per object, rounded to whole gigabytes, and at least 2: 30 million give 2400 /
  // 1024 = 2, plus 1, so -Xmx3g; 10 million give 1, raised to 2.
  const std::string heap = "-Xmx" + std::to_string(std::max(2LL, millions * 80 / 1024 + 1)) + "g";
  if (!zortest::createEmbeddedJvm(argv[1], argv[2], &onLoad, {heap, "-XX:+UseG1GC", "-Xrs"}, &vm, &env)) return 2;
  // The main thread is registered only when it has no record yet, so it never gets a second one
  // here.
  if (threadInfoOf(env, nullptr) == nullptr) {
    jthread current = nullptr;
    mainEnv->GetCurrentThread(&current);
    registerThread(env, current, duplicateCurrentThreadHandle(), static_cast<i64>(syscall(SYS_gettid)));
  }
  jclass c = env->FindClass("zorbench/HeapFixture");
  long long objects = 0;
  const double build = timed([&] {
    objects = env->CallStaticLongMethod(c, env->GetStaticMethodID(c, "build", "(J)J"),
                                        static_cast<jlong>(millions * 1000000));
  });
  env->CallStaticVoidMethod(c, env->GetStaticMethodID(c, "gc", "()V"));
  std::printf("JVM %s, heap of %lld objects built in %.1f s, RSS %lld MB\n", heap.c_str(), objects, build, rssMb());

  const BareWalks w = bareWalks();

  const std::string first = std::string(dir) + "/first.snap";
  const long long rssBefore = rssMb();
  std::string result;
  const double total = timed([&] { result = capture(first); });
  const auto lines = wsnLines(agentLogText(), first);
  std::printf("capture (result %s): %.2f s, file %lld MB, RSS %lld -> %lld MB\n", result.c_str(), total,
              fileSize(first) >> 20, rssBefore, rssMb());
  struct Pass {
    const char* name;
    const char* from;
    const char* to;
    double bare;
  };
  // Each pass and the bare walks it runs (the first capture stamps every
  // object's tag first: "tag every object").
  const Pass passes[] = {
      {"generation stamp", "generation to be advanced", "generation advanced", w.tagAll},
      {"object and mirror indexes, stacks, classes", "starting heap", "tagCount=", w.retagAll + 2 * w.readAll},
      {"ITH 1 (array lengths)", "tagCount=", "ITH 1 done", w.through},
      {"O+OA (instances, object arrays)", "classes dumped", "O+OA done", w.through},
      {"PA (primitive arrays)", "O+OA done", "PA done", w.throughArrays},
      {"GC roots, modified tables", "PA done", "modified tables written", w.roots},
      {"map 1 (primitive fields)", "map 1", "map 2", w.throughFields},
      {"map 2 (references)", "map 2", "map done", w.follow},
  };
  // The sums cover only the spans in the table. Time between them, such as from "ITH 1 done" to
  // "classes dumped", is missing from passSum but is part of total, so the two ratios of the last
  // line differ.
  double bareSum = 0;
  double passSum = 0;
  std::printf("  %-44s %8s %8s %6s\n", "pass", "capture", "bare", "ratio");
  for (const Pass& p : passes) {
    const double t = between(lines, p.from, p.to);
    bareSum += p.bare;
    passSum += t;
    std::printf("  %-44s %7.2fs %7.2fs %6.2f\n", p.name, t, p.bare, t / p.bare);
  }
  std::printf("  %-44s %7.2fs %7.2fs %6.2f   (whole capture %.2f s: %.2f x the bare walks)\n", "sum of the passes",
              passSum, bareSum, passSum / bareSum, total, total / bareSum);

  // The second capture: its objects are tagged already, so what the process
  // holds more at the fill-in is the capture's own memory.
  captureStepHook = &measureAtMap;
  const std::string second = std::string(dir) + "/second.snap";
  const long long mallocBefore = mallocBytes();
  const double again = timed([&] { result = capture(second); });
  captureStepHook = nullptr;
  // With 30 million objects, a growth of 360000000 bytes prints as 343 MB and 12.0 B per object.
  std::printf("second capture (result %s): %.2f s; own memory at the fill-in %lld MB = %.1f B per object\n",
              result.c_str(), again, (heldAtMap - mallocBefore) >> 20,
              static_cast<double>(heldAtMap - mallocBefore) / static_cast<double>(objects));
  // _Exit does not flush stdio buffers or run destructors, so the output is flushed and the
  // directory removed by hand first.
  std::fflush(stdout);
  std::system((std::string("rm -rf '") + dir + "'").c_str());
  std::_Exit(0);
}
