// The class transformer's skip rules, class dumps and statistics, without a
// JVM: no class is changed here (the passes that change classes are tried in
// the tests that run a JVM), so no JVMTI memory is needed.
#include <gtest/gtest.h>
#include <dirent.h>

#include <algorithm>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "classfile/ClassBuilder.h"
#include "foundation/CriticalSection.h"
#include "foundation/LogCapture.h"
#include "instrumentation/Instrumentation.h"
#include "state/JavaGlobals.h"
#include "state/Options.h"

namespace {

// The agent state a row changes, put back afterwards.
class TransformerState {
public:
    // The initialiser list copies the state before the body sets the two Java version flags, so
    // the destructor can bring back the values from before the row. The class counters and the
    // time total are not part of this state; a test that sets them must restore them itself.
    TransformerState()
        : capability(capabilityWord), java9(ourIsJava9orNewer), java12(ourIsJava12orNewer), dead(vmDead),
          initialized(agentInitialized), internals(ourOptions.internalOptions), debug(ourOptions.debugFeatures) {
        ourIsJava9orNewer = true;
        ourIsJava12orNewer = true;
    }
    // The switches are refreshed last, once the options and flags are back; refreshed sooner, they
    // would still reflect the row's settings.
    ~TransformerState() {
        capabilityWord = capability;
        ourIsJava9orNewer = java9;
        ourIsJava12orNewer = java12;
        vmDead = dead;
        agentInitialized = initialized;
        ourOptions.internalOptions = internals;
        ourOptions.debugFeatures = debug;
        refreshTransformerSwitches();
    }

private:
    u64 capability;
    bool java9, java12, dead, initialized;
    ZVector<ZString> internals, debug;
};

// Builds a class and then overwrites its access flags. They follow the constant pool, which starts
// at byte 10 after the magic number (4 bytes), the two version numbers (2 each) and the pool count
// (2). They are big-endian: 0x601 is written as 0x06, 0x01.
std::vector<uint8_t> plainClass(const std::string& name, int major = 52, int flags = 0x21) {
    ClassBuilder b(name, major);
    std::vector<uint8_t> bytes = b.build();
    bytes[10 + b.poolLength()] = static_cast<uint8_t>(flags >> 8);
    bytes[11 + b.poolLength()] = static_cast<uint8_t>(flags);
    return bytes;
}

// A class whose pool holds a constant the model does not read (a module).
std::vector<uint8_t> unreadableClass(const std::string& name) {
    ClassBuilder b(name);
    Bytes module;
    // Tag 19 is a module constant, followed by a two-byte index. The class is otherwise well
    // formed, so it gets past the check of the magic number and fails when the pool is read.
    module.u1(19).u2(1);
    b.raw(module);
    return b.build();
}

// What one call of the transformer did. The numbers are differences over that call, so they do not
// depend on the classes handled before it.
struct Outcome {
    std::vector<std::string> lines;
    i64 processed;
    bool newBytes;
    i64 elapsedNs;  // what the transformer measured for the class
};

// Runs instrumentClass on one class and gathers its log lines, the rise of the counters and
// whether it returned new bytes. The log capture starts before the call and is read after it.
Outcome transform(const std::string& name, const std::vector<uint8_t>& bytes, bool shouldWrap = false) {
    LogCapture log;
    const i64 before = classesProcessed;
    const i64 timeBefore = instrumentationTimeNs;
    jint newLength = 0;
    unsigned char* newBytes = nullptr;
    {
        // The transformer is called with ourLock held; the inner scope releases it before the
        // results are collected.
        ScopedLock lock(&ourLock, "test:transform");
        instrumentClass(ZString(name.c_str()), static_cast<i32>(bytes.size()), bytes.data(), &newLength, &newBytes,
                        shouldWrap, false);
    }
    return {log.messages(), classesProcessed - before, newBytes != nullptr, instrumentationTimeNs - timeBefore};
}

// A class line as the transformer writes it: a class that took a millisecond
// or more (a loaded machine) has its time before " SAME".
std::string withTime(const std::string& line, i64 elapsedNs) {
    const std::string same = " SAME";
    // The length is tested before the compare: for a line shorter than the suffix the unsigned
    // subtraction would wrap around and compare would throw.
    if (elapsedNs < 1000000 || line.size() < same.size() || line.compare(line.size() - same.size(), same.size(), same) != 0) {
        return line;
    }
    return line.substr(0, line.size() - same.size()) + " " + std::to_string(elapsedNs / 1000000) + "ms" + same;
}

// Adds to the live option list, so a caller needs a TransformerState in scope to undo it and a
// refreshTransformerSwitches call afterwards.
void option(const char* text) { ourOptions.internalOptions.add(ZString(text)); }
void debugBci() { ourOptions.debugFeatures.add(ZString("bci")); }

TEST(ClassTransformer, SkipRules) {
    using Lines = std::vector<std::string>;
    const std::vector<uint8_t> junk = {'N', 'O', 'T', ' ', 'A', ' ', 'C', 'L', 'A', 'S', 'S'};
    // One class with the settings it meets. setUp changes the state from the common start,
    // processed is the expected rise of the counter, and what names the row in a failure message.
    struct Row {
        const char* what;
        std::string name;
        std::vector<uint8_t> bytes;
        std::function<void()> setUp;
        Lines lines;
        i64 processed;
        // Matters in the two rows that clear the 0x140 bits: with false the class is passed over
        // and not counted, with true it is still gone through and counted.
        bool shouldWrap = false;
    };
    // A row without the bci debug feature shows that silence is not a skip: "plain class, quiet"
    // logs nothing and still counts as processed. The Unsafe rule goes by the beginning of the
    // name, so UnsafeHelper is skipped too. Interfaces depend on the class version, since Java 8
    // (version 52) first allowed default and static methods in them: the version 51 interface is
    // left out, the version 52 one and the version 51 class are not. With 0x400 set, a class is
    // turned away until agentInitialized is true.
    const std::vector<Row> rows = {
        {"plain class, debug bci", "app/A", plainClass("app/A"), debugBci, {"[-1] app.A SAME"}, 1},
        {"plain class, quiet", "app/A", plainClass("app/A"), [] {}, {}, 1},
        {"not a class file", "app/Junk", junk, [] {}, {"[-1] skipping non-CAFEBABE: app.Junk"}, 0},
        {"three bytes", "app/Short", {0xCA, 0xFE, 0xBA}, [] {}, {"[-1] skipping non-CAFEBABE: app.Short"}, 0},
        {"no bytes", "app/Empty", {}, debugBci, {}, 0},
        {"sun.misc.Unsafe", "sun/misc/Unsafe", plainClass("sun/misc/Unsafe"), debugBci,
         {"[-1] skipping (FIX_20160425_1): sun.misc.Unsafe"}, 0},
        {"sun.misc.Unsafe, quiet", "sun/misc/Unsafe", plainClass("sun/misc/Unsafe"), [] {}, {}, 0},
        {"a name that begins like it", "sun/misc/UnsafeHelper", plainClass("sun/misc/UnsafeHelper"), debugBci,
         {"[-1] skipping (FIX_20160425_1): sun.misc.UnsafeHelper"}, 0},
        {"the Unsafe rule switched off", "jdk/internal/misc/Unsafe", plainClass("jdk/internal/misc/Unsafe"),
         [] { debugBci(), option("_no_FIX_20160425_1"); }, {"[-1] jdk.internal.misc.Unsafe SAME"}, 1},
        {"Java 12 module data", "java/lang/WeakPairMap$Pair", plainClass("java/lang/WeakPairMap$Pair"), debugBci,
         {"[-1] skipping (FIX_20190122): java.lang.WeakPairMap$Pair"}, 0},
        {"the Java 12 rule switched off", "java/lang/WeakPairMap", plainClass("java/lang/WeakPairMap"),
         [] { debugBci(), option("_no_FIX_20190122"); }, {"[-1] java.lang.WeakPairMap SAME"}, 1},
        {"module data before Java 12", "java/lang/Module$ReflectionData", plainClass("java/lang/Module$ReflectionData"),
         [] { debugBci(), ourIsJava12orNewer = false; }, {"[-1] java.lang.Module$ReflectionData SAME"}, 1},
        {"the runtime", "com/zorvane/runtime/Core", plainClass("com/zorvane/runtime/Core"), debugBci, {}, 0},
        {"the runtime's Callback before Java 9", "com/zorvane/runtime/Callback",
         plainClass("com/zorvane/runtime/Callback"), [] { debugBci(), ourIsJava9orNewer = false; }, {}, 0},
        {"a probe class of an active probe", "com/zorvane/probes/builtin/Files",
         plainClass("com/zorvane/probes/builtin/Files"), debugBci, {}, 0},
        {"the tools' natives", "com/zorvane/NativesX", plainClass("com/zorvane/NativesX"), debugBci, {}, 0},
        {"the constants", "com/zorvane/Constants", plainClass("com/zorvane/Constants"), debugBci, {}, 0},
        {"another class of ours", "com/zorvane/samples/Primes", plainClass("com/zorvane/samples/Primes"), debugBci,
         {"[-1] com.zorvane.samples.Primes SAME"}, 1},
        {"attached, not initialised yet", "app/A", plainClass("app/A"), [] { capabilityWord |= 0x400; },
         {"[-1] no init yet: app.A"}, 0},
        {"attached and initialised", "app/A", plainClass("app/A"),
         [] { debugBci(), capabilityWord |= 0x400, agentInitialized = true; }, {"[-1] app.A SAME"}, 1},
        {"unreadable class", "app/Bad", unreadableClass("app/Bad"), [] {},
         {"Unknown Constant Pool Info tag: 19", "[-1] invalid class: app.Bad"}, 0},
        {"version 51 interface", "app/I", plainClass("app/I", 51, 0x601), debugBci, {}, 0},
        {"version 52 interface", "app/I", plainClass("app/I", 52, 0x601), debugBci, {"[-1] app.I SAME"}, 1},
        {"version 51 class", "app/C", plainClass("app/C", 51), debugBci, {"[-1] app.C SAME"}, 1},
        {"no instrumentation allowed, nothing to wrap", "app/A", plainClass("app/A"),
         [] { debugBci(), capabilityWord &= ~static_cast<u64>(0x140); }, {}, 0},
        {"no instrumentation allowed, natives to wrap", "app/A", plainClass("app/A"),
         [] { debugBci(), capabilityWord &= ~static_cast<u64>(0x140); }, {"[-1] app.A SAME"}, 1, true},
        {"the JVM is dead", "app/A", plainClass("app/A"), [] { debugBci(), vmDead = true; }, {}, 0},
    };
    for (const Row& r : rows) {
        // Built anew in each pass, so the options and flags a row adds are gone before the next
        // row starts.
        TransformerState state;
        // Set before setUp, because some rows add a bit to this word or clear bits in it. The
        // refresh comes after setUp so that the switches take in the row's options.
        capabilityWord = 0x140;
        r.setUp();
        refreshTransformerSwitches();
        const Outcome o = transform(r.name, r.bytes, r.shouldWrap);
        Lines expected;
        // The expected lines can be completed only now, since a slow class has its measured time
        // in the line.
        for (const std::string& line : r.lines) expected.push_back(withTime(line, o.elapsedNs));
        EXPECT_EQ(o.lines, expected) << r.what;
        EXPECT_EQ(o.processed, r.processed) << r.what;
        // No row may yield new bytes, so there is no returned memory to release either.
        EXPECT_FALSE(o.newBytes) << r.what;
    }
}

TEST(ClassTransformer, StatisticsSchedule) {
    struct Row {
        i64 processed;
        bool logged;
    };
    // The rows fit steps of 1,000 up to 50,000, of 5,000 up to 500,000 and of 100,000 beyond. So
    // 49,000 is logged and 51,000 is not, and 505,000 is left out although it is a multiple of
    // 5,000.
    const Row rows[] = {{999, false},    {1000, true},    {1500, false},   {5000, true},    {49000, true},
                        {49500, false},  {50000, true},   {51000, false},  {55000, true},   {499000, false},
                        {495000, true},  {500000, true},  {505000, false}, {600000, true},  {650000, false}};
    for (const Row& r : rows) {
        EXPECT_EQ(isClassStatisticsLogged(r.processed, false), r.logged) << r.processed;
        // With the second argument true the count plays no part.
        EXPECT_TRUE(isClassStatisticsLogged(r.processed, true)) << r.processed;
    }
    // The 1,000th class of the process logs the summary.
    TransformerState state;
    capabilityWord = 0x140;
    refreshTransformerSwitches();
    const i64 savedProcessed = classesProcessed;
    const i64 savedInstrumented = classesInstrumented;
    const i64 savedTime = instrumentationTimeNs;
    // One short of 1,000, so the next class reaches the schedule's first step. The other two
    // values are recognisable in the summary line.
    classesProcessed = 999;
    classesInstrumented = 7;
    instrumentationTimeNs = 25000000;
    // The window encloses the whole call, which makes it an upper bound for the time the
    // transformer measured inside.
    const auto start = std::chrono::steady_clock::now();
    const Outcome o = transform("app/A", plainClass("app/A"));
    const i64 window = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
    // The total takes in the class's own time, which a loaded machine makes
    // a millisecond or more.
    EXPECT_GE(o.elapsedNs, 0);
    EXPECT_LE(o.elapsedNs, window);
    // The sum is cut to whole milliseconds: 400,000 ns for the class still gives 25ms, 1,200,000
    // ns gives 26ms.
    const std::string total = std::to_string((25000000 + o.elapsedNs) / 1000000) + "ms";
    // The bci debug feature is not added here, so the summary is expected to be the one line.
    ASSERT_EQ(o.lines.size(), 1u);
    // The text between "[m: " and "]" varies from run to run, so the start and the rest of the
    // line are checked separately.
    EXPECT_EQ(o.lines[0].rfind("[m: ", 0), 0u) << o.lines[0];
    EXPECT_NE(o.lines[0].find("] total classes: processed=1000 instrumented=7 " + total), std::string::npos)
        << o.lines[0];
    // The 1,001st class is off the schedule and must log nothing.
    EXPECT_TRUE(transform("app/A", plainClass("app/A")).lines.empty());
    classesProcessed = savedProcessed;
    classesInstrumented = savedInstrumented;
    instrumentationTimeNs = savedTime;
}

// Reads in binary mode so that class bytes arrive unchanged. A file that cannot be opened gives an
// empty string.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The names of a directory's entries, sorted.
std::vector<std::string> entriesOf(const std::string& dir) {
    std::vector<std::string> names;
    // A directory that cannot be opened gives an empty list, which the caller's size check then
    // reports.
    if (DIR* d = opendir(dir.c_str())) {
        while (struct dirent* e = readdir(d)) {
            // Leaves out "." and ".." together with other names that begin with a dot.
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(ClassTransformer, ClassDumps) {
    const char* tmp = getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp. mkdtemp writes the chosen name over the six X
    // characters, so the string must be modifiable.
    std::string pattern = std::string(tmp != nullptr && tmp[0] != 0 ? tmp : "/tmp") + "/dumpXXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    // Neither nested nor dumps exists yet; the transformer has to create both levels.
    const std::string dir = pattern + "/nested/dumps";
    TransformerState state;
    capabilityWord = 0x140;
    option(("_dump_classes=" + dir).c_str());
    refreshTransformerSwitches();
    const std::vector<uint8_t> bytes = plainClass("app/pkg/A");
    EXPECT_TRUE(transform("app/pkg/A", bytes).lines.empty());
    EXPECT_TRUE(transform("app/pkg/A", bytes).lines.empty());
    // The dumps are numbered by the process's count of dumps: n and n + 1.
    const std::vector<std::string> dumps = entriesOf(dir);
    ASSERT_EQ(dumps.size(), 2u);
    const std::string prefix = "app_pkg_A_";
    ASSERT_EQ(dumps[0].rfind(prefix, 0), 0u) << dumps[0];
    // atoi stops at the underscore after the number: "app_pkg_A_1_before.class" gives 1. Without
    // digits it gives 0, which the next check rejects.
    const int n = std::atoi(dumps[0].c_str() + prefix.size());
    ASSERT_GE(n, 1);
    const std::string first = readFile(dir + "/app_pkg_A_" + std::to_string(n) + "_before.class");
    EXPECT_EQ(first, std::string(bytes.begin(), bytes.end()));
    EXPECT_EQ(readFile(dir + "/app_pkg_A_" + std::to_string(n + 1) + "_before.class"), first);
    struct stat st;
    // Unchanged: no new bytes to dump.
    EXPECT_NE(stat((dir + "/app_pkg_A_" + std::to_string(n) + ".class").c_str(), &st), 0);

    // A dump that cannot be written only says so.
    const std::string blocked = dir + "/app_B_" + std::to_string(n + 2) + "_before.class";
    ASSERT_EQ(mkdir(blocked.c_str(), 0700), 0);
    const Outcome o = transform("app/B", plainClass("app/B"));
    EXPECT_EQ(o.lines, std::vector<std::string>{"warning: debug: cannot dump " + blocked});
    // The failed dump does not stop the transformer: the class still counts as processed.
    EXPECT_EQ(o.processed, 1);
    std::system(("rm -rf '" + pattern + "'").c_str());
}

}  // namespace
