// The agent in a JVM embedded in this binary: a trampoline agent hands the JVM
// to the agent's own Agent_OnLoad, so that the test can set the mode word and
// call installCallbackClass, retransformLmc and instrumentClass itself and
// judge the Callback bodies by what they do (run with -Xcheck:jni and
// -Xverify:all). The recording natives are replaced by test doubles that
// note their calls.
#include <gtest/gtest.h>
#include <dirent.h>
#include <jni.h>
#include <jvmti.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "EmbeddedJvm.h"
#include "classfile/ClassBuilder.h"
#include "core/JvmtiAgent.h"
#include "database/TracingSettings.h"
#include "foundation/AgentLog.h"
#include "foundation/CriticalSection.h"
#include "foundation/JavaGlobals.h"
#include "foundation/LogCapture.h"
#include "instrumentation/Instrumentation.h"
#include "instrumentation/ProbeDescriptor.h"
#include "instrumentation/Probes.h"
#include "instrumentation/RetransformExclusion.h"
#include "resources/RuntimeResources.h"
#include "state/JavaGlobals.h"
#include "state/Options.h"

namespace {

// Both are filled in by main before the tests run. A JNIEnv belongs to one thread, so the helpers
// below that use env must be called from the main thread.
JavaVM* vm = nullptr;
JNIEnv* env = nullptr;
std::string workDir;
// Must be complete before the JVM is created, because onLoad reads it during the start.
std::string agentOptionText;

// Agent_OnLoad takes a modifiable C string, so it gets a NUL-terminated copy and the global text
// stays as it is.
jint onLoad(JavaVM* javaVm) {
    std::vector<char> options(agentOptionText.begin(), agentOptionText.end());
    options.push_back(0);
    return Agent_OnLoad(javaVm, options.data(), nullptr);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Reads the whole log again on each call. The log keeps growing through the run, so the tests
// compare counts taken before and after a step.
std::string agentLogText() { return readFile(std::string(LogConfig::logFilePath.text)); }

// Counts matches that do not overlap. The part must not be empty, or the search would stay at the
// same position for good.
size_t occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) n++;
    return n;
}

// Log messages (after the "31.4-277 s.mmm: " prefix) that begin with prefix.
size_t messagesStartingWith(const std::string& log, const std::string& prefix) {
    size_t n = 0;
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        // A line without the log prefix, such as the second line of a longer message, is not
        // counted. The message begins two characters after the colon, past ": ".
        const size_t colon = line.rfind("31.4-277 ", 0) == 0 ? line.find(": ") : std::string::npos;
        if (colon != std::string::npos && line.compare(colon + 2, prefix.size(), prefix) == 0) n++;
    }
    return n;
}

// ---- test doubles of the recording natives ----

struct Recorded {
    std::mutex lock;
    std::vector<std::string> calls;
};
Recorded& recorded() {
    static Recorded r;
    return r;
}
void note(const std::string& call) {
    std::lock_guard<std::mutex> guard(recorded().lock);
    recorded().calls.push_back(call);
}
// Hands over the calls noted so far and empties the list in one step, so each check sees just the
// calls made since the last one.
std::vector<std::string> takeCalls() {
    std::lock_guard<std::mutex> guard(recorded().lock);
    std::vector<std::string> calls;
    calls.swap(recorded().calls);
    return calls;
}

// Returns 1000 + id, so a test can tell that the value came through the native: method 5 gives
// 1005, while a body that does not call it gives 0 or 1.
jlong JNICALL entry0(JNIEnv*, jclass, jint id) {
    note("entry0 " + std::to_string(id));
    return 1000 + id;
}
void JNICALL exit0(JNIEnv*, jclass, jint id, jlong handle) {
    note("exit0 " + std::to_string(id) + " " + std::to_string(handle));
}
void JNICALL line0(JNIEnv*, jclass, jint line) { note("line0 " + std::to_string(line)); }
// The fixed 77 shows that the result came from here. The object is not noted, since its identity
// plays no part in the checks.
jint JNICALL init0(JNIEnv*, jclass, jobject, jint hint, jint method, jshort line) {
    note("init0 " + std::to_string(hint) + " " + std::to_string(method) + " " + std::to_string(line));
    return 77;
}

jclass callbackClass() {
    jclass c = env->FindClass("com/zorvane/runtime/Callback");
    EXPECT_NE(c, nullptr);
    return c;
}

// Binds the doubles to the four native methods of Callback. Names and signatures must match the
// Java declarations, or RegisterNatives fails. This is done once: the class is redefined many
// times later, and the tests expect the doubles still to be reached.
void installDoubles() {
    jclass c = callbackClass();
    JNINativeMethod methods[] = {
        {const_cast<char*>("zorMethodEntry0"), const_cast<char*>("(I)J"), reinterpret_cast<void*>(&entry0)},
        {const_cast<char*>("zorMethodExit0"), const_cast<char*>("(IJ)V"), reinterpret_cast<void*>(&exit0)},
        {const_cast<char*>("zorMethodLine0"), const_cast<char*>("(I)V"), reinterpret_cast<void*>(&line0)},
        {const_cast<char*>("zorInit0"), const_cast<char*>("(Ljava/lang/Object;IIS)I"), reinterpret_cast<void*>(&init0)},
    };
    ASSERT_EQ(env->RegisterNatives(c, methods, 4), JNI_OK);
    env->DeleteLocalRef(c);
}

// ---- the four entry points, called as instrumented code calls them ----

jlong callEntry(jint id, jlong handle) {
    jclass c = callbackClass();
    jlong r = env->CallStaticLongMethod(c, env->GetStaticMethodID(c, "zorMethodEntry", "(IJ)J"), id, handle);
    EXPECT_FALSE(env->ExceptionCheck());
    env->ExceptionClear();
    env->DeleteLocalRef(c);
    return r;
}
void callExit(jint id, jlong handle) {
    jclass c = callbackClass();
    env->CallStaticVoidMethod(c, env->GetStaticMethodID(c, "zorMethodExit", "(IJ)V"), id, handle);
    EXPECT_FALSE(env->ExceptionCheck());
    env->ExceptionClear();
    env->DeleteLocalRef(c);
}
// The handle selects what happens to the line while line tracing is on: 0 sends it to the native,
// 1 drops it, and an address receives the line number as an int.
void callLine(jint line, jlong handle) {
    jclass c = callbackClass();
    env->CallStaticVoidMethod(c, env->GetStaticMethodID(c, "zorMethodLine", "(IJ)V"), line, handle);
    EXPECT_FALSE(env->ExceptionCheck());
    env->ExceptionClear();
    env->DeleteLocalRef(c);
}
jint callInit(jint hint, jint method, jshort line, jlong address) {
    jclass c = callbackClass();
    jclass objectClass = env->FindClass("java/lang/Object");
    // AllocObject makes the object without running a constructor, so the explicit zorInit call is
    // the one under test.
    jobject o = env->AllocObject(objectClass);
    jint r = env->CallStaticIntMethod(c, env->GetStaticMethodID(c, "zorInit", "(Ljava/lang/Object;IISJ)I"), o, hint,
                                      method, line, address);
    EXPECT_FALSE(env->ExceptionCheck());
    env->ExceptionClear();
    env->DeleteLocalRef(o);
    env->DeleteLocalRef(objectClass);
    env->DeleteLocalRef(c);
    return r;
}

// The JNI call must fit the method's return type: with an argument the method is taken as void,
// without one as boolean.
void callCore(const char* name, const char* signature, jint arg, bool withArg) {
    jclass core = env->FindClass("com/zorvane/runtime/Core");
    ASSERT_NE(core, nullptr);
    jmethodID m = env->GetStaticMethodID(core, name, signature);
    ASSERT_NE(m, nullptr);
    if (withArg) {
        env->CallStaticVoidMethod(core, m, arg);
    } else {
        env->CallStaticBooleanMethod(core, m);
    }
    EXPECT_FALSE(env->ExceptionCheck());
    env->ExceptionClear();
    env->DeleteLocalRef(core);
}

// A native block of 8 counter stripes, 32768 bytes apart.
struct CounterBlock {
    // aligned_alloc needs a size that is a multiple of the alignment: 262144 bytes are 64 times
    // 4096. The memory comes back with arbitrary contents, so it is cleared for the counts to
    // start at zero.
    CounterBlock() : base(static_cast<char*>(std::aligned_alloc(4096, kSize))) { std::memset(base, 0, kSize); }
    ~CounterBlock() { std::free(base); }
    static constexpr size_t kSize = 8 * 32768;
    jlong address() const { return static_cast<jlong>(reinterpret_cast<std::uintptr_t>(base)); }
    i64 stripe(int s) const {
        i64 v;
        std::memcpy(&v, base + s * 32768, sizeof v);
        return v;
    }
    char* base;
};

u64 baseStatus = 0;

// Switches the modes and redefines Callback to suit. The bits of 0x700F are replaced, not added
// to: install(0x2) after install(0xC) leaves allocation recording alone. The other bits come from
// baseStatus.
void install(u64 modeBits) {
    {
        // The scope ends before installCallbackClass, which refuses to run while this lock is
        // held.
        ScopedLock lock(&ourLock, "test:mode");
        statusWord = (baseStatus & ~static_cast<u64>(0x700F)) | modeBits;
    }
    installCallbackClass(env);
}

// The newest dump of the Callback class that the hook wrote, and how many.
std::string newestCallbackDump(int* count) {
    const std::string dir = workDir + "/dump";
    int best = -1;
    *count = 0;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            int n = 0;
            char tail[16] = {0};
            // Matches the dumps of new bytes only: a name ending in "_12.class" gives 12 and
            // ".class", while "_12_before.class" leaves "_before.class" as the tail and is passed
            // over. The width 15 leaves room for the NUL in the 16-byte array.
            if (std::sscanf(e->d_name, "com_zorvane_runtime_Callback_%d%15s", &n, tail) == 2 &&
                std::strcmp(tail, ".class") == 0) {
                (*count)++;
                // The numbers are compared as integers, so 10 is newer than 9, which an order by
                // name would turn round.
                best = n > best ? n : best;
            }
        }
        closedir(d);
    }
    return best < 0 ? std::string() : readFile(dir + "/com_zorvane_runtime_Callback_" + std::to_string(best) + ".class");
}

class Embedded : public ::testing::Test {
protected:
    void SetUp() override {
        // Local references that a test leaves behind are released with this frame in TearDown; the
        // main thread does not return to Java, which would otherwise release them.
        ASSERT_EQ(env->PushLocalFrame(64), 0);
        // Drops calls noted before the test, so its first check starts from an empty list.
        takeCalls();
    }
    void TearDown() override {
        EXPECT_FALSE(env->ExceptionCheck());
        env->ExceptionClear();
        env->PopLocalFrame(nullptr);
        // Leaves the inactive bodies in place, so the next test starts idle whatever mode this one
        // ended in.
        install(0);
    }
};

// The count must be a power of two, as the tests use stripes() - 1 as a mask on the thread id.
int stripes() { return ourOptions.hasInternalOption("_cf4") ? 4 : 8; }
bool linesDisabled() { return ourOptions.hasInternalOption("_tracing_disable_lines"); }

TEST_F(Embedded, CallbackBodiesFollowTheModes) {
    using Calls = std::vector<std::string>;
    // Starts at 5, which is none of the line numbers used below, so a store into it shows.
    jint cell = 5;
    const jlong cellAddress = static_cast<jlong>(reinterpret_cast<std::uintptr_t>(&cell));
    CounterBlock block;
    int dumps = 0;
    // The dumps written so far are the base that checkRenamed counts from.
    newestCallbackDump(&dumps);
    int installs = 0;
    // Must be called once after each install in this test: it expects exactly one more dump each
    // time, so a left-out call would make the next one fail.
    auto checkRenamed = [&](const char* row) {
        installs++;
        int now = 0;
        const std::string bytes = newestCallbackDump(&now);
        EXPECT_EQ(now, dumps + installs) << row << ": every redefinition passes the hook";
        // The agent's Java version needs the internal Unsafe class, so the old name must be gone
        // from the constants. The new name does not contain the old one, so the two searches do
        // not disturb each other.
        EXPECT_NE(bytes.find("jdk/internal/misc/Unsafe"), std::string::npos) << row;
        EXPECT_EQ(bytes.find("sun/misc/Unsafe"), std::string::npos) << row;
    };

    // Idle: every body inactive.
    install(0);
    checkRenamed("idle");
    EXPECT_EQ(callEntry(5, 0), 0);
    // Even with a counter address given, the inactive body returns 0 and leaves the block alone;
    // the stripes are checked below.
    EXPECT_EQ(callEntry(3, block.address()), 0);
    callExit(5, 9);
    callLine(42, 0);
    callLine(43, cellAddress);
    EXPECT_EQ(callInit(1, 2, 3, block.address()), 0);
    EXPECT_EQ(takeCalls(), Calls{});
    EXPECT_EQ(cell, 5);
    for (int s = 0; s < 8; s++) EXPECT_EQ(block.stripe(s), 0) << "stripe " << s;

    // CPU tracing, not adaptive, lines available.
    tracingSettings.adaptive = false;
    tracingLinesAvailable = true;
    install(0xC);
    checkRenamed("tracing");
    EXPECT_EQ(callEntry(5, 0), 1005);
    callExit(5, 9);
    callLine(42, 0);
    callLine(43, 1);
    callLine(44, cellAddress);
    EXPECT_EQ(callInit(1, 2, 3, 0), 0);
    // Extra agent options can switch line tracing off for the whole run; entry and exit must still
    // reach the natives then.
    if (linesDisabled()) {
        EXPECT_EQ(takeCalls(), (Calls{"entry0 5", "exit0 5 9"}));
        EXPECT_EQ(cell, 5);
    } else {
        EXPECT_EQ(takeCalls(), (Calls{"entry0 5", "exit0 5 9", "line0 42"}));
        EXPECT_EQ(cell, 44);
    }

    // Lines that the runtime cannot store keep the inactive line body.
    cell = 5;
    tracingLinesAvailable = false;
    install(0xC);
    checkRenamed("tracing without lines");
    callLine(42, 0);
    callLine(44, cellAddress);
    EXPECT_EQ(takeCalls(), Calls{});
    EXPECT_EQ(cell, 5);
    tracingLinesAvailable = true;

    // Adaptive tracing: an excluded method costs no native call, and its
    // exit (handle 1) neither.
    callCore("setupTracing", "()Z", 0, false);
    callCore("excludeByAdaptiveTracing", "(I)V", 7, true);
    tracingSettings.adaptive = true;
    install(0xC);
    checkRenamed("adaptive tracing");
    EXPECT_EQ(callEntry(7, 0), 1);
    EXPECT_EQ(callEntry(8, 0), 1008);
    callExit(7, 1);
    callExit(8, 99);
    EXPECT_EQ(takeCalls(), (Calls{"entry0 8", "exit0 8 99"}));
    tracingSettings.adaptive = false;

    // Call counting: the counter of the calling thread's stripe.
    install(0x1004);
    checkRenamed("call counting");
    // Two calls from one thread must add 2 to a single stripe. Entry returns 0 and the exit does
    // nothing, so no native call is noted.
    EXPECT_EQ(callEntry(3, block.address()), 0);
    EXPECT_EQ(callEntry(3, block.address()), 0);
    callExit(3, 9);
    EXPECT_EQ(takeCalls(), Calls{});
    jlong mainId = 0;
    {
        // The expected stripe follows from the Java thread id, so it is asked from Java: id 13
        // falls on stripe 5 with eight stripes (13 & 7) and on stripe 1 with four (13 & 3).
        jclass threadClass = env->FindClass("java/lang/Thread");
        jmethodID currentThread = env->GetStaticMethodID(threadClass, "currentThread", "()Ljava/lang/Thread;");
        jmethodID getId = env->GetMethodID(threadClass, "getId", "()J");
        jobject current = env->CallStaticObjectMethod(threadClass, currentThread);
        ASSERT_FALSE(env->ExceptionCheck());
        mainId = env->CallLongMethod(current, getId);
        ASSERT_FALSE(env->ExceptionCheck());
    }
    i64 expected[8] = {0};
    expected[mainId & (stripes() - 1)] += 2;
    jclass driver = env->FindClass("zortest/ModeDriver");
    ASSERT_NE(driver, nullptr);
    jmethodID onThreads = env->GetStaticMethodID(driver, "callOnThreads", "(JIIZ)[J");
    // Ten threads make 100 calls each and the driver returns their ids. Several ids can share a
    // stripe, so the expected counts are added up.
    auto runThreads = [&](bool init) {
        auto ids = static_cast<jlongArray>(env->CallStaticObjectMethod(driver, onThreads, block.address(), 10, 100, init));
        EXPECT_FALSE(env->ExceptionCheck());
        std::vector<jlong> v(10);
        env->GetLongArrayRegion(ids, 0, 10, v.data());
        for (jlong id : v) expected[id & (stripes() - 1)] += 100;
    };
    runThreads(false);
    // Ten threads on at most eight stripes must share at least one, so an increment lost between
    // two threads would show here. The stripes add up to 2 + 10 * 100 = 1002.
    for (int s = 0; s < 8; s++) EXPECT_EQ(block.stripe(s), expected[s]) << "stripe " << s;

    // Allocation recording: init goes to the native; call counting is off.
    install(0x2);
    checkRenamed("allocation");
    EXPECT_EQ(callInit(1, 2, 3, block.address()), 77);
    EXPECT_EQ(callEntry(5, 0), 0);
    EXPECT_EQ(callEntry(3, block.address()), 0);
    EXPECT_EQ(takeCalls(), Calls{"init0 1 2 3"});
    // The counts from call counting must stand unchanged, as neither init nor entry may touch the
    // block in this mode.
    for (int s = 0; s < 8; s++) EXPECT_EQ(block.stripe(s), expected[s]) << "stripe " << s;

    // Object counting: init counts in the stripes.
    std::fill(expected, expected + 8, 0);
    std::memset(block.base, 0, CounterBlock::kSize);
    install(0x4002);
    checkRenamed("object counting");
    EXPECT_EQ(callInit(1, 2, 3, block.address()), 0);
    expected[mainId & (stripes() - 1)] += 1;
    runThreads(true);
    EXPECT_EQ(takeCalls(), Calls{});
    for (int s = 0; s < 8; s++) EXPECT_EQ(block.stripe(s), expected[s]) << "stripe " << s;

    // Tracing and allocation recording in one redefinition; stopping
    // tracing keeps the allocation body.
    install(0xC | 0x2);
    checkRenamed("tracing and allocation");
    EXPECT_EQ(callEntry(6, 0), 1006);
    EXPECT_EQ(callInit(4, 5, 6, 0), 77);
    EXPECT_EQ(takeCalls(), (Calls{"entry0 6", "init0 4 5 6"}));
    // Without the 0xC bits entry falls back to 0, while init still reaches its native.
    install(0x2);
    checkRenamed("tracing stopped");
    EXPECT_EQ(callEntry(6, 0), 0);
    EXPECT_EQ(callInit(4, 5, 6, 0), 77);
    EXPECT_EQ(takeCalls(), (Calls{"init0 4 5 6"}));
    env->DeleteLocalRef(driver);
}

TEST_F(Embedded, LargeMethodClassesAreRetransformedOnlyWhenThereAreSome) {
    // The line break at the end of the searched text keeps nested classes such as ArrayList's
    // iterators out of the count.
    const size_t arrayListBefore = occurrences(agentLogText(), "ClassFileLoadHook: [4] java/util/ArrayList\n");
    // The first half needs an empty set: retransformLmc must then write no log line and
    // retransform nothing.
    ASSERT_EQ(largeMethodClasses.count, 0);
    retransformLmc(env);
    std::string log = agentLogText();
    EXPECT_EQ(occurrences(log, "Retransform LMC"), 0u);
    EXPECT_EQ(occurrences(log, "ClassFileLoadHook: [4] java/util/ArrayList\n"), arrayListBefore);

    {
        ScopedLock lock(&ourLock, "test:lmc");
        // The names are added out of order and the log is expected to list them sorted. The third
        // name belongs to no loaded class, so the heading must say 2.
        largeMethodClasses.add(ZString("java.util.HashMap"));
        largeMethodClasses.add(ZString("java.util.ArrayList"));
        largeMethodClasses.add(ZString("app.NeverLoaded"));
    }
    retransformLmc(env);
    log = agentLogText();
    EXPECT_NE(log.find("Retransform LMC: 2\n  java.util.ArrayList\n  java.util.HashMap\n"), std::string::npos);
    EXPECT_EQ(occurrences(log, "Retransform LMC completed\n"), 1u);
    // One more hook line shows that the class really was retransformed, and just once.
    EXPECT_EQ(occurrences(log, "ClassFileLoadHook: [4] java/util/ArrayList\n"), arrayListBefore + 1);
}

// Redefinitions and retransformations run without ourLock, which the hook
// takes on each class: with the lock held they are refused as the fatal
// error they are (the redefinition would wait for another thread's
// retransformation of the class, whose hook waits for the lock), and nothing
// is redefined or retransformed; without it the hook runs once for each.
TEST_F(Embedded, RedefinitionsAndRetransformationsRunWithoutOurLock) {
    {
        ScopedLock lock(&ourLock, "test:reentry");
        largeMethodClasses.add(ZString("java.util.ArrayList"));
    }
    // Both counts are taken before the refused calls, so they can show that those calls changed
    // nothing.
    const size_t before = occurrences(agentLogText(), "ClassFileLoadHook: [4] java/util/ArrayList\n");
    int dumps = 0;
    newestCallbackDump(&dumps);
    {
        // The fatal error is caught as text by fatalLineOf, so the test goes on. Both calls sit in
        // one lock scope and must fail on their own.
        ScopedLock lock(&ourLock, "test:held");
        EXPECT_EQ(fatalLineOf([] { installCallbackClass(env); }), "error at Instrumentation.cpp:1150: assertion failed");
        EXPECT_EQ(fatalLineOf([] { retransformLmc(env); }), "error at Instrumentation.cpp:1261: assertion failed");
    }
    int refused = 0;
    newestCallbackDump(&refused);
    EXPECT_EQ(refused, dumps);
    EXPECT_EQ(occurrences(agentLogText(), "ClassFileLoadHook: [4] java/util/ArrayList\n"), before);
    // The same two operations, now without the lock held around them, must each pass the hook
    // once.
    install(0xC);
    retransformLmc(env);
    int after = 0;
    newestCallbackDump(&after);
    EXPECT_EQ(after, dumps + 1);
    EXPECT_EQ(occurrences(agentLogText(), "ClassFileLoadHook: [4] java/util/ArrayList\n"), before + 1);
}

// The transformer writes new bytes into JVMTI memory: the Callback class
// gets its constants renamed, an inactive probe's class is stubbed.
TEST_F(Embedded, TransformedClassesComeBackInJvmtiMemory) {
    // Runs the transformer directly and copies its result into a string, so the JVMTI memory can
    // be given back at once. An empty string means that no new bytes were returned.
    auto transform = [](const char* name, const std::vector<uint8_t>& bytes) {
        jint length = 0;
        unsigned char* out = nullptr;
        ScopedLock lock(&ourLock, "test:transform");
        instrumentClass(ZString(name), static_cast<i32>(bytes.size()), bytes.data(), &length, &out, false, false);
        std::string result = out == nullptr ? std::string() : std::string(reinterpret_cast<char*>(out), length);
        if (out != nullptr) mainEnv->Deallocate(out);
        return result;
    };
    const std::vector<uint8_t> builtin(builtinCallbackClassBytes, builtinCallbackClassBytes + builtinCallbackClassSize);
    const i64 processed = classesProcessed;
    const std::string renamed = transform("com/zorvane/runtime/Callback", builtin);
    ASSERT_FALSE(renamed.empty());
    EXPECT_NE(renamed.find("jdk/internal/misc/Unsafe"), std::string::npos);
    EXPECT_EQ(renamed.find("sun/misc/Unsafe"), std::string::npos);
    EXPECT_EQ(classesProcessed, processed);  // not counted

    TopProbe* top = getOrCreateTopProbe(ZString("com.zorvane.probes.test.Stubbed"));
    // The descriptor is built for a probe class that exists just in this test. The list holds the
    // bare pointer while the rows run, so it must be taken out before the delete at the end.
    auto* descriptor = new ProbeDescriptor(ZString("com/zorvane/probes/test/Stubbed"), ZString(), ZString(), ZString(),
                                           nullptr, nullptr, nullptr, false, false, false, false, ZString(), ZString(),
                                           ZVectorSafe<ZString>(), top, false);
    descriptor->addMethodPattern(ZString("app.*"), ZString("*"), ZString("(*)"), ZString("*"), ZString(), ZString(), false);
    {
        ScopedLock lock(&ourLock, "test:register");
        probeDescriptors.add(descriptor);
    }
    // The probe class has a callback for the stub to replace.
    ClassBuilder stubbed("com/zorvane/probes/test/Stubbed");
    const int codeName = stubbed.utf8("Code");
    // A public static method (0x9) whose code is the one instruction return (0xB1). Without
    // arguments or values it needs neither stack nor locals.
    stubbed.method(0x9, "onEnter", "()V", {ClassBuilder::attribute(codeName, stubbed.code(0, 0, {0xB1}))});
    const std::vector<uint8_t> probeClass = stubbed.build();
    struct Row {
        i32 mode;
        u64 cpu;
        bool stubbed;
    };
    // Mode 0 is stubbed, 1 and -1 are not, and mode 2 follows the CPU bits: it is stubbed with
    // none set and left alone with 0x4 or 0xC. In 0x1004 the bit 0x4 is set as well, but call
    // counting is on, and the class is stubbed.
    for (const Row& r : {Row{0, 0, true}, Row{1, 0, false}, Row{2, 0, true}, Row{2, 0x4, false}, Row{2, 0xC, false},
                         Row{2, 0x1004, true}, Row{-1, 0, false}}) {
        top->mode = r.mode;
        {
            ScopedLock lock(&ourLock, "test:mode");
            // The word is set without install, because the transformer is called directly and
            // Callback need not be redefined.
            statusWord = (baseStatus & ~static_cast<u64>(0x700F)) | r.cpu;
        }
        const i64 before = classesProcessed;
        const std::string out = transform("com/zorvane/probes/test/Stubbed", probeClass);
        EXPECT_EQ(!out.empty(), r.stubbed) << r.mode << " " << r.cpu;
        // A probe class that is left alone does not count as processed; a stubbed one does.
        EXPECT_EQ(classesProcessed - before, r.stubbed ? 1 : 0) << r.mode << " " << r.cpu;
    }
    {
        ScopedLock lock(&ourLock, "test:unregister");
        // Takes out the last element, which is the descriptor added above as long as nothing was
        // appended since.
        probeDescriptors.removeRange(probeDescriptors.size - 1, probeDescriptors.size);
    }
    delete descriptor;
}

TEST_F(Embedded, ClassesLoadOnEightThreadsWhileTheModesSwitch) {
    const char* jar = "/usr/share/java/commons-lang3.jar";
    jclass driver = env->FindClass("zortest/ModeDriver");
    ASSERT_NE(driver, nullptr);
    const i64 processedBefore = classesProcessed;
    const size_t linesBefore = messagesStartingWith(agentLogText(), "org.apache.commons.lang3.");
    jstring path = env->NewStringUTF(jar);
    // Starts the eight loaders and returns while they run; the loop below asks for their end
    // between mode switches.
    env->CallStaticVoidMethod(driver, env->GetStaticMethodID(driver, "startLoading", "(Ljava/lang/String;I)V"), path, 8);
    ASSERT_FALSE(env->ExceptionCheck());
    jmethodID done = env->GetStaticMethodID(driver, "loadingDone", "()Z");
    const u64 modes[] = {0xC, 0x1004, 0x2, 0xC | 0x2, 0x4002, 0};
    int switches = 0;
    // Bounds the whole run at two minutes, so loaders that stop making progress fail the test
    // between two switches.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (;;) {
        const jboolean finished = env->CallStaticBooleanMethod(driver, done);
        ASSERT_FALSE(env->ExceptionCheck());
        if (finished) break;
        // Redefines Callback on this thread while the loaders' classes pass through the hook,
        // which takes ourLock. The six modes go round: switch 7 uses the second mode again when
        // counting from 0.
        install(modes[switches % 6]);
        switches++;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no progress";
    }
    auto counts = static_cast<jintArray>(
        env->CallStaticObjectMethod(driver, env->GetStaticMethodID(driver, "loadedCounts", "()[I")));
    ASSERT_FALSE(env->ExceptionCheck());
    std::vector<jint> loaded(8);
    env->GetIntArrayRegion(counts, 0, 8, loaded.data());
    // The loaders read the same jar, so each must load the same number of classes; the lower limit
    // of 300 rules out a run that loaded next to nothing.
    for (jint n : loaded) EXPECT_EQ(n, loaded[0]);
    EXPECT_GT(loaded[0], 300);
    EXPECT_GT(switches, 0);
    // Every class of every loader went through the hook once.
    EXPECT_GE(classesProcessed - processedBefore, 8 * static_cast<i64>(loaded[0]));
    const std::string log = agentLogText();
    // The package prefix leaves out other classes, so here the count must be exact: 400 classes
    // per loader would give 3200 lines.
    EXPECT_EQ(messagesStartingWith(log, "org.apache.commons.lang3.") - linesBefore, 8 * static_cast<size_t>(loaded[0]));
    std::printf("mode switches while loading: %d\n", switches);
}

}  // namespace

// The order matters: the options and the home directory must be ready before the JVM starts the
// agent, and the doubles must be registered before a test calls an entry point.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    std::string classes, trampoline;
    if (!zortest::embeddedTestSetup("zoremb", &classes, &trampoline, &workDir)) return 2;
    agentOptionText = "_no_java_version_check,quiet,debug=bci,logdir=" + workDir + ",_dump_classes=" + workDir + "/dump";
    // The doubles hand out handles that are no thread records: the bci
    // filter of this run leaves every method out of the tracing and
    // allocation rewrite (the real JVM tests run it with the real natives).
    std::system(("mkdir -p '" + workDir + "/.zor' && echo '*' > '" + workDir + "/.zor/bci_filter.txt'").c_str());
    setenv("ZORVANE_HOME", workDir.c_str(), 1);
    // Lets the same binary run with further options, such as "_cf4" for four stripes or
    // "_tracing_disable_lines"; the tests adjust their expectations to these two.
    if (const char* more = std::getenv("ZOR_TEST_AGENT_OPTIONS")) agentOptionText += std::string(",") + more;

    if (!zortest::createEmbeddedJvm(classes, trampoline, &onLoad,
                                    {"-Xcheck:jni", "-Xverify:all", "-Xshare:off", "-Xrs"}, &vm, &env)) {
        return 2;
    }
    // Read after the agent has set up its status and before the first install, which builds each
    // new word from it.
    baseStatus = statusWord;
    installDoubles();
    const int result = RUN_ALL_TESTS();
    // _Exit does not flush the standard streams, so buffered test output would be lost without
    // this.
    std::fflush(stdout);
    // After a failure the directory stays, with the log and the class dumps for a closer look.
    if (result == 0) std::system(("rm -rf '" + workDir + "'").c_str());
    std::_Exit(result);  // the JVM is not torn down
}
