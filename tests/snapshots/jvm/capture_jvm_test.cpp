// The capture from inside: a JVM embedded in this binary with the agent
// itself loaded (through the trampoline agent), so that the tests can break
// into a capture at its steps (captureStepHook), lower its limits and look
// at the agent's state afterwards: fatal errors at every step leave all
// threads running and the locks free, a file put at the path or truncated
// while the capture writes is left alone or reported (the JVM living on),
// paths come from Java strings, too many objects end in an error text, split
// heap segments decode, a failed mapping is reported, the heap callbacks run
// on the JVM's VM thread without ourLock. Runs with -Xcheck:jni.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <jni.h>
#include <jvmti.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "EmbeddedAgentTests.h"
#include "EmbeddedJvm.h"
#include "JvmRunner.h"
#include "core/CallbackNatives.h"
#include "core/JvmtiAgent.h"
#include "database/DB.h"
#include "database/StringPool.h"
#include "database/ThreadInfo.h"
#include "foundation/Fatal.h"
#include "foundation/FileMapping.h"
#include "foundation/JavaGlobals.h"
#include "foundation/ScopedLock.h"
#include "foundation/WinTime.h"
#include "instrumentation/Probes.h"
#include "snapshots/ClassDumpInfo.h"
#include "snapshots/MemorySnapshotJava.h"
#include "snapshots/MemorySnapshotJava2.h"
#include "snapshots/SnapshotChecks.h"
#include "snapshots/SnapshotWriter.h"
#include "state/JavaGlobals.h"

using namespace snapdec;
using zortest::contains;

namespace {

JavaVM* vm = nullptr;
JNIEnv* env = nullptr;
std::string agentOptions;
std::string logDir;

jint onLoad(JavaVM* javaVm) { return Agent_OnLoad(javaVm, const_cast<char*>(agentOptions.c_str()), nullptr); }

// What the step hook does at the step it waits for.
std::string hookStep;
std::function<void()> hookAction;
std::atomic<int> hookCalls{0};

void stepHook(const char* step) {
  if (hookStep == step) {
    hookCalls++;
    hookAction();
  }
}

class CaptureJvm : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(env->PushLocalFrame(64), 0);
    captureStepHook = &stepHook;
    hookStep.clear();
    hookCalls = 0;
  }
  void TearDown() override {
    hookStep.clear();
    captureStepHook = nullptr;
    snapshotIndexLimit = INT32_MAX;
    SnapshotWriter::sectionLimit = 0xFFFFFFFFLL;
    setMapViewFailureAfter(-1);
    EXPECT_FALSE(env->ExceptionCheck());
    env->ExceptionClear();
    env->PopLocalFrame(nullptr);
  }

  static jclass fixture() { return env->FindClass("zortest/CaptureFixture"); }

  // Callback.captureSnapshot called from Java; a Java exception's message
  // comes back as "exception: <message>".
  static std::string capture(const std::string& path, jlong flags = 1) {
    return capture(env->NewStringUTF(path.c_str()), flags);
  }
  static std::string capture(jstring p, jlong flags = 1) {
    jclass c = fixture();
    jmethodID m = env->GetStaticMethodID(c, "capture", "(Ljava/lang/String;J)Ljava/lang/String;");
    auto* result = static_cast<jstring>(env->CallStaticObjectMethod(c, m, p, flags));
    std::string text;
    if (jthrowable t = env->ExceptionOccurred()) {
      env->ExceptionClear();
      jclass tc = env->GetObjectClass(t);
      auto* message = static_cast<jstring>(
          env->CallObjectMethod(t, env->GetMethodID(tc, "getMessage", "()Ljava/lang/String;")));
      if (env->ExceptionCheck()) env->ExceptionClear();
      const char* chars = message == nullptr ? "" : env->GetStringUTFChars(message, nullptr);
      text = std::string("exception: ") + chars;
      if (message != nullptr) env->ReleaseStringUTFChars(message, chars);
    } else if (result != nullptr) {
      const char* chars = env->GetStringUTFChars(result, nullptr);
      text = chars;
      env->ReleaseStringUTFChars(result, chars);
    } else {
      text = "null";
    }
    env->DeleteLocalRef(c);
    return text;
  }

  static void callVoid(const char* name, const char* signature, jint arg) {
    jclass c = fixture();
    env->CallStaticVoidMethod(c, env->GetStaticMethodID(c, name, signature), arg);
    EXPECT_FALSE(env->ExceptionCheck()) << name;
    env->ExceptionClear();
    env->DeleteLocalRef(c);
  }

  static std::vector<jlong> counts() {
    jclass c = fixture();
    auto* a = static_cast<jlongArray>(env->CallStaticObjectMethod(c, env->GetStaticMethodID(c, "counts", "()[J")));
    EXPECT_FALSE(env->ExceptionCheck());
    std::vector<jlong> out(static_cast<size_t>(env->GetArrayLength(a)));
    if (!out.empty()) env->GetLongArrayRegion(a, 0, static_cast<jsize>(out.size()), out.data());
    env->DeleteLocalRef(a);
    env->DeleteLocalRef(c);
    return out;
  }

  // The workers' JVMTI states have no SUSPENDED bit.
  static int suspendedWorkers() {
    jclass c = fixture();
    auto* a = static_cast<jobjectArray>(
        env->CallStaticObjectMethod(c, env->GetStaticMethodID(c, "workers", "()[Ljava/lang/Thread;")));
    EXPECT_FALSE(env->ExceptionCheck());
    int suspended = 0;
    for (jsize i = 0; i < env->GetArrayLength(a); i++) {
      jobject t = env->GetObjectArrayElement(a, i);
      jint state = 0;
      mainEnv->GetThreadState(t, &state);
      if ((state & JVMTI_THREAD_STATE_SUSPENDED) != 0) suspended++;
      env->DeleteLocalRef(t);
    }
    env->DeleteLocalRef(a);
    env->DeleteLocalRef(c);
    return suspended;
  }

  // ourLock can be taken by another thread: nobody holds it.
  static bool ourLockFree() {
    bool free = false;
    std::thread probe([&] {
      if (pthread_mutex_trylock(&ourLock.section) == 0) {
        free = true;
        pthread_mutex_unlock(&ourLock.section);
      }
    });
    probe.join();
    return free;
  }

  static bool exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
  }

  static void expectValid(const std::string& path) {
    const Snapshot s = decodeFile(path);
    EXPECT_EQ(joined(allInvariantProblems(s)), "") << path;
  }
};

// ---------------------------------------------------------------- fatal errors

class FatalStep : public CaptureJvm, public ::testing::WithParamInterface<const char*> {};

TEST_P(FatalStep, EveryThreadRunsOnAndTheLocksAreFree) {
  zortest::TempDir dir;
  callVoid("startWorkers", "(I)V", 4);
  hookStep = GetParam();
  hookAction = [] { fatalError("test failure at a capture step", "CaptureTest", 1); };
  const std::string path = dir / "fatal.snap";
  EXPECT_EQ(capture(path), "exception: assertion failed in native code; see agent log for detail");
  EXPECT_GE(hookCalls.load(), 1);
  hookStep.clear();
  EXPECT_EQ(suspendedWorkers(), 0);
  // Every worker counts on, however long a loaded machine keeps it waiting
  // for a core (a minute without a step is a worker that stopped).
  const std::vector<jlong> before = counts();
  std::vector<jlong> after = counts();
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  auto allRanOn = [&] {
    for (size_t i = 0; i < before.size(); i++) {
      if (after[i] <= before[i]) return false;
    }
    return true;
  };
  while (!allRanOn() && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    after = counts();
  }
  for (size_t i = 0; i < before.size(); i++) EXPECT_GT(after[i], before[i]) << "worker " << i << " runs on";
  EXPECT_TRUE(ourLockFree());
  EXPECT_FALSE(recordersMustLock.load());
  EXPECT_FALSE(exists(path)) << "the broken file is deleted";
  EXPECT_EQ(classDumpInfos.size, 0) << "the heap state is released";
  EXPECT_EQ(ourArrayLengths, nullptr);
  EXPECT_EQ(ourInstanceFieldBlockPositions, nullptr);
  EXPECT_EQ(currentProgressRange, nullptr);
  const std::string log = zortest::agentLog(logDir);
  EXPECT_TRUE(contains(log, "error at CaptureTest:1: test failure at a capture step"));
  EXPECT_TRUE(contains(log, "error: exception caught at CoreNatives:765"));
  EXPECT_EQ(capture(dir / "next.snap"), "null") << "the next capture works";
  expectValid(dir / "next.snap");
  jclass c = fixture();
  env->CallStaticVoidMethod(c, env->GetStaticMethodID(c, "stopWorkers", "()V"));
  EXPECT_FALSE(env->ExceptionCheck());
  env->DeleteLocalRef(c);
}

// "object" and "fill" break in inside a heap callback on the VM thread.
INSTANTIATE_TEST_SUITE_P(Table, FatalStep, ::testing::Values("suspended", "tables", "heap", "object", "roots", "map",
                                                             "fill", "append", "publish"));

// ---------------------------------------------------------------- files others touch

// The text of a Java string ("<null>" for null).
std::string textOf(jstring string) {
  if (string == nullptr) return "<null>";
  const char* chars = env->GetStringUTFChars(string, nullptr);
  std::string text = chars;
  env->ReleaseStringUTFChars(string, chars);
  return text;
}

// The throwable's toString(): its class name and message.
std::string describe(jthrowable thrown) {
  auto* text = static_cast<jstring>(env->CallObjectMethod(
      thrown, env->GetMethodID(env->FindClass("java/lang/Object"), "toString", "()Ljava/lang/String;")));
  if (env->ExceptionCheck()) {
    env->ExceptionClear();
    return "<toString failed>";
  }
  return textOf(text);
}


const char* const kTruncated = "The file was truncated by another process while it was written";

std::string takenText(const std::string& path) {
  return "Another file was put at " + path + " while the snapshot was written; it is left alone";
}

// What another process does at the path while the capture writes.
enum class Placed { Link, File, Directory, Removed };

struct PlaceCase {
  const char* name;
  const char* step;
  bool ownFileBefore;  // the path names an earlier snapshot of ours at the start
  Placed placed;
};

class PlacedAtThePath : public CaptureJvm, public ::testing::WithParamInterface<PlaceCase> {};

// The capture writes a file that nobody who opens the path reaches: what
// another process puts at the path meanwhile is left alone and the caller
// is told; an earlier file of ours that is removed meanwhile is simply
// replaced.
TEST_P(PlacedAtThePath, IsLeftAloneAndReported) {
  zortest::TempDir dir;
  const PlaceCase& c = GetParam();
  const std::string path = dir / "placed.snap";
  const std::string victim = dir / "victim";
  zortest::writeText(victim, "victim bytes");
  if (c.ownFileBefore) zortest::writeText(path, "an earlier snapshot");
  hookStep = c.step;
  hookAction = [&] {
    if (hookCalls > 1) return;
    const std::string aside = dir / "aside";
    switch (c.placed) {
      case Placed::Link:
        ASSERT_EQ(symlink(victim.c_str(), aside.c_str()), 0);
        break;
      case Placed::File:
        zortest::writeText(aside, std::string(4096, 'x'));
        break;
      case Placed::Directory:
        ASSERT_EQ(mkdir(aside.c_str(), 0700), 0);
        break;
      case Placed::Removed:
        ASSERT_EQ(unlink(path.c_str()), 0);
        return;
    }
    // Put in place at once, over an earlier file too.
    ASSERT_EQ(rename(aside.c_str(), path.c_str()), 0);
  };
  const std::string result = capture(path);
  EXPECT_GE(hookCalls.load(), 1);
  EXPECT_EQ(zortest::readText(victim), "victim bytes");
  if (c.placed == Placed::Removed) {
    EXPECT_EQ(result, "null");
    expectValid(path);
    EXPECT_EQ(zortest::namesIn(dir.path), (std::vector<std::string>{"placed.snap", "victim"}));
    return;
  }
  EXPECT_EQ(result, takenText(path));
  EXPECT_EQ(zortest::namesIn(dir.path), (std::vector<std::string>{"placed.snap", "victim"}))
      << "nothing of the capture is left";
  struct stat st {};
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  if (c.placed == Placed::File) EXPECT_EQ(zortest::readText(path), std::string(4096, 'x'));
  if (c.placed == Placed::Link) EXPECT_TRUE(S_ISLNK(st.st_mode));
  if (c.placed == Placed::Directory) EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_TRUE(contains(zortest::agentLog(logDir), "deleting broken snapshot file " + path + " - OK"));
}

INSTANTIATE_TEST_SUITE_P(Table, PlacedAtThePath,
                         ::testing::Values(PlaceCase{"LinkWhileTheTablesAreWritten", "tables", false, Placed::Link},
                                           PlaceCase{"FileBeforeTheFillIn", "map", false, Placed::File},
                                           PlaceCase{"DirectoryBeforeTheAppend", "append", false, Placed::Directory},
                                           PlaceCase{"FileJustBeforeTheName", "publish", false, Placed::File},
                                           PlaceCase{"FileOverOurEarlierOne", "heap", true, Placed::File},
                                           PlaceCase{"LinkOverOurEarlierOne", "publish", true, Placed::Link},
                                           PlaceCase{"OurEarlierOneRemoved", "map", true, Placed::Removed}),
                         [](const auto& info) { return std::string(info.param.name); });

// Truncates every file that this process has open below dir, to nothing
// or to half its length (the capture's own file has no name there: it is
// reached through /proc, as another process of the user could); how many
// were truncated.
int truncateOpenFilesBelow(const std::string& dir, bool half) {
  int truncated = 0;
  DIR* fds = opendir("/proc/self/fd");
  if (fds == nullptr) return 0;
  while (dirent* e = readdir(fds)) {
    const std::string link = std::string("/proc/self/fd/") + e->d_name;
    char target[4096];
    const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    target[n] = 0;
    if (std::string(target).rfind(dir + "/", 0) != 0) continue;
    const int fd = open(link.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd < 0) continue;
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 1 && ftruncate(fd, half ? st.st_size / 2 : 0) == 0) {
      truncated++;
    }
    close(fd);
  }
  closedir(fds);
  return truncated;
}

struct TruncateCase {
  const char* name;
  const char* step;
  bool half;  // else to 0
};

class TruncatedWhileWritten : public CaptureJvm, public ::testing::WithParamInterface<TruncateCase> {};

// A file that loses bytes while it is written is reported and dropped, and
// the JVM lives on: in the mapped fill-in ("fill" breaks in inside the
// JVM's heap walk on the VM thread), the write to a page that left the file
// raised SIGBUS, which the mapping's guard took.
TEST_P(TruncatedWhileWritten, IsReportedAndTheJvmLivesOn) {
  zortest::TempDir dir;
  const TruncateCase& c = GetParam();
  const std::string path = dir / "truncated.snap";
  const u64 faultsBefore = viewFaultCount();
  int truncated = 0;
  hookStep = c.step;
  hookAction = [&] {
    if (truncated == 0) truncated = truncateOpenFilesBelow(dir.path, c.half);
  };
  EXPECT_EQ(capture(path), kTruncated);
  EXPECT_GE(truncated, 1) << "the capture's file was reached";
  EXPECT_EQ(zortest::namesIn(dir.path), std::vector<std::string>{}) << "nothing is left";
  if (std::string(c.step) == "fill") EXPECT_GT(viewFaultCount(), faultsBefore) << "a SIGBUS was taken";
  EXPECT_TRUE(ourLockFree());
  EXPECT_EQ(capture(dir / "next.snap"), "null") << "the next capture works";
  expectValid(dir / "next.snap");
}

INSTANTIATE_TEST_SUITE_P(Table, TruncatedWhileWritten,
                         ::testing::Values(TruncateCase{"ToNothingWhileTheHeapIsWritten", "heap", false},
                                           TruncateCase{"ToHalfWhileTheHeapIsWritten", "roots", true},
                                           TruncateCase{"ToNothingBeforeTheFillIn", "map", false},
                                           TruncateCase{"ToNothingInTheFillIn", "fill", false},
                                           TruncateCase{"ToHalfInTheFillIn", "fill", true},
                                           TruncateCase{"ToHalfBeforeTheAppend", "append", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Two threads capture to one path at once: the captures take turns, each
// is told the truth, and the file that stays decodes.
TEST_F(CaptureJvm, TwoCapturesOnOnePath) {
  zortest::TempDir dir;
  const std::string path = dir / "both.snap";
  jclass c = fixture();
  auto* results = static_cast<jobjectArray>(env->CallStaticObjectMethod(
      c, env->GetStaticMethodID(c, "captureTogether", "(Ljava/lang/String;I)[Ljava/lang/String;"),
      env->NewStringUTF(path.c_str()), 2));
  ASSERT_FALSE(env->ExceptionCheck());
  for (jsize i = 0; i < env->GetArrayLength(results); i++) {
    EXPECT_EQ(textOf(static_cast<jstring>(env->GetObjectArrayElement(results, i))), "<null>") << i;
  }
  EXPECT_EQ(zortest::namesIn(dir.path), std::vector<std::string>{"both.snap"});
  expectValid(path);
  env->DeleteLocalRef(c);
}

// ---------------------------------------------------------------- paths from Java strings

// A Java string of the UTF-16 units of dir (ASCII) + "/" + name.
jstring javaPath(const std::string& dir, const std::u16string& name) {
  std::u16string units(dir.begin(), dir.end());
  units += u'/';
  units += name;
  return env->NewString(reinterpret_cast<const jchar*>(units.data()), static_cast<jsize>(units.size()));
}

// The file name encoding of this JVM's java.io.File.
std::string fileNameEncoding() {
  jclass system = env->FindClass("java/lang/System");
  jmethodID get = env->GetStaticMethodID(system, "getProperty", "(Ljava/lang/String;)Ljava/lang/String;");
  auto* value = static_cast<jstring>(env->CallStaticObjectMethod(system, get, env->NewStringUTF("sun.jnu.encoding")));
  if (env->ExceptionCheck()) env->ExceptionClear();
  return textOf(value);
}

// new File(path).exists(), as the Java caller looks for its file.
bool javaFileExists(jstring path) {
  jclass file = env->FindClass("java/io/File");
  jobject f = env->NewObject(file, env->GetMethodID(file, "<init>", "(Ljava/lang/String;)V"), path);
  const bool exists = env->CallBooleanMethod(f, env->GetMethodID(file, "exists", "()Z")) == JNI_TRUE;
  EXPECT_FALSE(env->ExceptionCheck());
  return exists;
}

struct PathCase {
  const char* name;
  std::u16string file;  // as the Java string holds it
  const char* utf8;     // the file's name on disk; null: the path is refused
  const char* refusal;  // the reason logged for a refused path, before its index
  size_t at;            // the index of the refused unit in the name
};

class JavaStringPath : public CaptureJvm, public ::testing::WithParamInterface<PathCase> {};

TEST_P(JavaStringPath, NamesTheFileTheCallerLooksFor) {
  zortest::TempDir dir;
  const PathCase& c = GetParam();
  jstring path = javaPath(dir.path, c.file);
  const std::string result = capture(path);
  if (c.utf8 != nullptr) {
    EXPECT_EQ(result, "null");
    EXPECT_EQ(zortest::namesIn(dir.path), std::vector<std::string>{c.utf8}) << "UTF-8, not modified UTF-8";
    expectValid(dir / c.utf8);
    if (fileNameEncoding() == "UTF-8") EXPECT_TRUE(javaFileExists(path));
    return;
  }
  EXPECT_EQ(result, "Cannot open file to write snapshot");
  EXPECT_EQ(zortest::namesIn(dir.path), std::vector<std::string>{}) << "nothing was created";
  const std::string index = std::to_string(dir.path.size() + 1 + c.at);
  EXPECT_TRUE(contains(zortest::agentLog(logDir), std::string(c.refusal) + " at index " + index))
      << zortest::agentLog(logDir);
  EXPECT_TRUE(ourLockFree());
}

INSTANTIATE_TEST_SUITE_P(
    Table, JavaStringPath,
    ::testing::Values(PathCase{"OutsideTheBmp", u"snap-\U0001F600.snap", "snap-\xF0\x9F\x98\x80.snap", nullptr, 0},
                      PathCase{"InsideTheBmp", u"snap-\u00FC\u20AC.snap", "snap-\xC3\xBC\xE2\x82\xAC.snap", nullptr, 0},
                      PathCase{"Nul", std::u16string(u"nul\0x.snap", 10), nullptr, "the path holds a NUL character", 3},
                      PathCase{"LoneHighSurrogate", std::u16string(u"lone") + char16_t(0xD83D) + u".snap", nullptr,
                               "the path holds an unpaired surrogate", 4},
                      PathCase{"LoneLowSurrogate", std::u16string(u"lone") + char16_t(0xDE00), nullptr,
                               "the path holds an unpaired surrogate", 4}),
    [](const auto& info) { return std::string(info.param.name); });

// A probe path is kept for the probe loader in UTF-8 (the JVM's class
// loader search gets the same bytes); one with a NUL is refused with an
// exception.
TEST_F(CaptureJvm, ProbePathsFromJavaStrings) {
  zortest::TempDir dir;
  const std::string jarDir = dir / "probes-\xF0\x9F\x98\x80";
  ASSERT_EQ(mkdir(jarDir.c_str(), 0700), 0);
  zortest::writeText(jarDir + "/signed.jar",
                     zortest::readText(std::string(ZOR_TEST_BINARY_DIR) + "/java/zor-snapshot-signed.jar"));
  const i32 before = probePaths.size;
  Java_com_zorvane_runtime_Callback_addProbePath(env, nullptr, javaPath(dir.path, u"probes-\U0001F600/signed.jar"));
  ASSERT_FALSE(env->ExceptionCheck());
  ASSERT_EQ(probePaths.size, before + 1);
  EXPECT_EQ(std::string(probePaths.get(before).text), jarDir + "/signed.jar") << "UTF-8, not modified UTF-8";

  Java_com_zorvane_runtime_Callback_addProbePath(env, nullptr, javaPath(dir.path, std::u16string(u"a\0b.jar", 7)));
  jthrowable thrown = env->ExceptionOccurred();
  ASSERT_NE(thrown, nullptr);
  env->ExceptionClear();
  EXPECT_EQ(describe(thrown), "java.lang.IllegalArgumentException: Invalid path: the path holds a NUL character at index " +
                                  std::to_string(dir.path.size() + 2));
  EXPECT_EQ(probePaths.size, before + 1) << "nothing was added";
}

// ---------------------------------------------------------------- limits

TEST_F(CaptureJvm, MoreObjectsThanIndexesEndInAnErrorText) {
  zortest::TempDir dir;
  snapshotIndexLimit = 1000;
  EXPECT_EQ(capture(dir / "many.snap"), "Too many objects for a memory snapshot: more than 1000");
  EXPECT_FALSE(exists(dir / "many.snap"));
  EXPECT_EQ(classDumpInfos.size, 0);
  snapshotIndexLimit = INT32_MAX;
  EXPECT_EQ(capture(dir / "all.snap"), "null");
  expectValid(dir / "all.snap");
}

TEST_F(CaptureJvm, HeapSegmentsSplitBeforeTheyOutgrowTheirLength) {
  zortest::TempDir dir;
  SnapshotWriter::sectionLimit = 256 * 1024;
  EXPECT_EQ(capture(dir / "split.snap"), "null");
  const Snapshot s = decodeFile(dir / "split.snap");
  EXPECT_EQ(joined(allInvariantProblems(s)), "");
  EXPECT_GT(s.segmentLengths.size(), 4u);
  for (size_t i = 0; i < s.segmentLengths.size(); i++) {
    // Only a record that alone is larger than the limit makes a larger segment.
    if (s.segmentRecords[i] > 1) {
      EXPECT_LT(s.segmentLengths[i], 256u * 1024) << "segment " << i;
    }
  }
  EXPECT_GT(s.roots.size(), 100u);
}

TEST_F(CaptureJvm, AFileThatCannotBeMappedIsReported) {
  zortest::TempDir dir;
  setMapViewFailureAfter(0);
  EXPECT_EQ(capture(dir / "unmapped.snap"),
            "cannot map the snapshot file to memory.\n"
            "The snapshot directory possibly belongs to a file system which does not support file mapping.\n"
            "See the Help on how to customize the snapshot directory.");
  EXPECT_FALSE(exists(dir / "unmapped.snap"));
  setMapViewFailureAfter(-1);
}

// ---------------------------------------------------------------- the heap callbacks' thread

TEST_F(CaptureJvm, HeapCallbacksRunOnTheVmThreadWithoutOurLock) {
  zortest::TempDir dir;
  const pid_t capturing = static_cast<pid_t>(syscall(SYS_gettid));
  pid_t callbackThread = 0;
  int lockBusy = -1;
  hookStep = "object";
  hookAction = [&] {
    if (callbackThread != 0) return;
    callbackThread = static_cast<pid_t>(syscall(SYS_gettid));
    // ourLock is re-entrant: a thread that held it would get it again.
    const int r = pthread_mutex_trylock(&ourLock.section);
    if (r == 0) pthread_mutex_unlock(&ourLock.section);
    lockBusy = r;
  };
  EXPECT_EQ(capture(dir / "vm.snap"), "null");
  EXPECT_NE(callbackThread, 0);
  EXPECT_NE(callbackThread, capturing) << "the JVM calls heap callbacks on its VM thread";
  EXPECT_EQ(lockBusy, EBUSY) << "held by the capturing thread, not by the callback's";
}

// ---------------------------------------------------------------- class descriptions and records

TEST_F(CaptureJvm, ClassDescriptionOfAClassWithInheritedFields) {
  zortest::TempDir dir;
  EXPECT_EQ(capture(dir / "classes.snap"), "null");  // tags every class
  jclass c = env->FindClass("zortest/CaptureFixture$C");
  ASSERT_NE(c, nullptr);
  ScopedLock lock(&ourLock, "test");
  ClassDumpInfo info(env, c);
  std::vector<std::string> names;
  for (i32 i = 0; i < info.fields.size; i++) {
    ZString text;
    names.push_back(stringById(ourDb, text, static_cast<i32>(info.fields.get(i)->name), "?").text);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"IS", "b1", "bs", "c1", "c2"}));
  EXPECT_EQ(info.firstOwnField, 3);
  EXPECT_EQ(std::vector<int>(info.fieldOffsets.data, info.fieldOffsets.data + info.fieldOffsets.size),
            (std::vector<int>{-1, 12, -1, 4, 0}));
  EXPECT_EQ(info.instanceBytes, 16);
  EXPECT_EQ(info.instanceReferenceCount, 1);
  EXPECT_EQ(info.instancePrimitiveCount, 2);
  EXPECT_EQ(info.staticReferenceCount, 1);
  EXPECT_EQ(info.staticPrimitiveCount, 1);
  EXPECT_EQ(info.fields.get(4)->index, 0) << "c2: the first instance reference";
  EXPECT_EQ(info.fields.get(3)->index, 1) << "c1: the second instance primitive";
  EXPECT_EQ(info.fields.get(3)->type, 'J');
  EXPECT_EQ(info.interfaceTags.size, 1);
  EXPECT_NE(info.superclassTag, 0);
  EXPECT_FALSE(info.isClassClass || info.isObjectArray || info.isPrimitiveArray);
  env->DeleteLocalRef(c);
  jclass ints = env->FindClass("[J");
  ClassDumpInfo longs(env, ints);
  EXPECT_TRUE(longs.isPrimitiveArray);
  EXPECT_EQ(longs.elementSize, 8);
  EXPECT_EQ(longs.fields.size, 0);
  env->DeleteLocalRef(ints);
  // In the file: C's own fields, last first; the inherited ones with their classes.
  const Snapshot s = decodeFile(dir / "classes.snap");
  for (const auto& [id, dump] : s.classes) {
    if (className(s, id) != "zortest.CaptureFixture$C") continue;
    ASSERT_EQ(dump.fields.size(), 2u);
    EXPECT_EQ(s.utf8.at(dump.fields[0].nameId), "c2");
    EXPECT_EQ(s.utf8.at(dump.fields[1].nameId), "c1");
    EXPECT_EQ(dump.instanceSize, 16u);
    EXPECT_TRUE(dump.statics.empty());
    EXPECT_EQ(className(s, dump.superId), "zortest.CaptureFixture$B");
  }
}

TEST_F(CaptureJvm, FindSnapshotLooksUpSnapshotRecordsByName) {
  auto find = [](const char* name) {
    jstring text = env->NewStringUTF(name);
    const jboolean found = Java_com_zorvane_runtime_Callback_findSnapshot(env, nullptr, text);
    env->DeleteLocalRef(text);
    return found == JNI_TRUE;
  };
  EXPECT_FALSE(find("capture-test-value"));
  jstring name = env->NewStringUTF("capture-test-value");
  Java_com_zorvane_runtime_Callback_addSnapshotInfo(env, nullptr, name, 5);
  EXPECT_TRUE(find("capture-test-value"));
  Java_com_zorvane_runtime_Callback_addSnapshotInfo(env, nullptr, name, 6);
  EXPECT_TRUE(find("capture-test-value")) << "added twice";
  EXPECT_FALSE(find("capture-test-valu"));
  env->DeleteLocalRef(name);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  std::string classes;
  std::string trampoline;
  if (!zortest::embeddedTestSetup("zorcapture", &classes, &trampoline, &logDir)) return 2;
  agentOptions = "_no_java_version_check,logdir=" + logDir + ",tmpdir=" + logDir;
  if (!zortest::createEmbeddedJvm(classes, trampoline, &onLoad, {"-Xmx256m", "-Xcheck:jni", "-Xrs"}, &vm, &env)) {
    return 2;
  }
  zortest::runTestsInEmbeddedAgent(env, logDir);
}
