// Tracing, call counting and allocation recording by instrumentation in a
// real JVM, judged by the numbers the table stream brings back: programs
// with known counts under each mode (started at launch and by the natives),
// adaptive exclusion (also in both clocks' modes), methods left by
// exceptions, a large method and a line above 32767, the sixteen JNI
// functions that make objects, an attach with tracing, and sixteen threads
// at work while the modes start and stop.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

#include "TransformJvmSupport.h"

namespace zortest {
namespace {

struct ProgramRun {
    RunResult result;
    std::map<std::string, std::string> facts;
    std::string log;
};

ProgramRun runProgram(const std::string& options, const std::vector<std::string>& program,
               const std::vector<std::string>& jvmArgs = {}) {
    TempDir dir;
    std::vector<std::string> argv = {javaExe(), "-Xverify:all", "-Xshare:off", "-Xcheck:jni", kAddOpens,
                                     "-Dzorvane.jnitest.lib=" + jniTestLibrary(),
                                     agentArg(agentOptions(dir.path, options))};
    argv.insert(argv.end(), jvmArgs.begin(), jvmArgs.end());
    argv.push_back("-cp");
    argv.push_back(programsClassPath());
    argv.insert(argv.end(), program.begin(), program.end());
    ProgramRun r;
    r.result = run(argv, {}, kHungSeconds);
    r.facts = factsOf(r.result.out);
    r.log = agentLog(dir.path);
    return r;
}

void expectClean(const ProgramRun& r) {
    EXPECT_EQ(r.result.exitCode, 0) << r.result.out << r.result.err;
    EXPECT_FALSE(contains(r.result.out + r.result.err, "WARNING")) << r.result.err;
    EXPECT_FALSE(contains(r.result.out + r.result.err, "VerifyError")) << r.result.err;
    EXPECT_FALSE(contains(r.log, "exception caught")) << r.log.substr(0, 3000);
    EXPECT_FALSE(contains(r.log, "error at ")) << r.log.substr(0, 3000);
    EXPECT_EQ(fact(r.facts, "stream.problems"), "0") << r.result.out;
}

struct Case {
    const char* name;
    const char* options;
    std::vector<std::string> args;
    std::vector<std::string> jvmArgs;
    std::map<std::string, std::string> expected;
    const char* started;  // the status line of the start
};

const std::string kWorkers = "1000,1000,1000,1000,1000,1000,1000,1000";
const std::string kThirty = "0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29";

const std::map<std::string, std::string> kTracing = {
    {"main.leaf", "1000"},      {"main.thrower", "100"},       {"main.catcher", "1"}, {"main.rec", "10,10,10,10,10,10"},
    {"workers.leaf2", kWorkers}, {"inclusive.violations", "0"}, {"stripe.shared", "true"}};
const std::map<std::string, std::string> kCounting = {
    {"calls.leaf", "1010"},  {"calls.leaf2", "8000"},     {"calls.rec", "60"},  {"calls.thrower", "100"},
    {"calls.catcher", "1"}, {"calls.oneThread", "1"}, {"calls.leaf.afterClear", "3"}};
const std::map<std::string, std::string> kExact = {
    {"alloc.items", "10000"}, {"alloc.int[]", "10"}, {"alloc.String[]", "10"}, {"alloc.long[][]", "10"},
    {"alloc.each", kThirty}};
const std::map<std::string, std::string> kObjects = {
    {"objects.items", "10000"}, {"objects.int[]", "10"}, {"objects.String[]", "10"}, {"objects.long[][]", "10"}};

std::map<std::string, std::string> with(std::map<std::string, std::string> base,
                                        const std::map<std::string, std::string>& more) {
    for (const auto& [k, v] : more) base[k] = v;
    return base;
}

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class KnownCounts : public ::testing::TestWithParam<Case> {};

TEST_P(KnownCounts, TheTablesHoldTheExactNumbers) {
    const Case& c = GetParam();
    std::vector<std::string> program = {"com.zorvane.testprogs.KnownCounts"};
    program.insert(program.end(), c.args.begin(), c.args.end());
    const ProgramRun r = runProgram(c.options, program, c.jvmArgs);
    expectClean(r);
    for (const auto& [key, value] : c.expected) EXPECT_EQ(fact(r.facts, key), value) << key << "\n" << r.result.out;
    EXPECT_TRUE(contains(r.log, c.started)) << r.log.substr(0, 3000);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, KnownCounts,
    ::testing::Values(
        Case{"TracingAtLaunch", "tracing", {"tracing"}, {}, kTracing, "CPU tracing started: "},
        Case{"TracingByTheNatives", "", {"tracing", "start", "adaptive=false"}, {}, with(kTracing, {{"start", "ok"}}),
             "CPU tracing started: adaptive=false"},
        // Exception telemetry off: tracing turns the JVM's exception events
        // on for itself (a method left by an exception resends the stack).
        Case{"TracingWithExceptionTelemetryOff", "exceptions=off", {"tracing", "start", "adaptive=false"}, {},
             with(kTracing, {{"start", "ok"}}), "CPU tracing started: adaptive=false"},
        Case{"CallCountingAtLaunch", "call_counting", {"counting"}, {}, kCounting, "Call counting started"},
        // Two hundred thousand calls on each of eight threads, two of them
        // on one stripe: no increment is lost.
        Case{"CallCountingByTheNatives", "", {"counting", "start"}, {"-Dknown.workerCalls=200000"},
             with(kCounting, {{"calls.leaf2", "1600000"}, {"start", "ok"}}), "Call counting started"},
        Case{"ExactStacksAtLaunch", "alloceach=1,disable_heap_sampling", {"alloc"}, {}, kExact,
             "Allocation recording started (exact stacks): recordEach=1 sizeLimit=4096"},
        // Every tenth small allocation of a thread: its 1st, 11th and 21st.
        Case{"EveryTenthByTheNatives", "disable_heap_sampling", {"alloc", "start", "10"}, {},
             {{"start", "ok"}, {"alloc.items", "1000"}, {"alloc.int[]", "1"}, {"alloc.long[][]", "1"},
              {"alloc.each", "0,10,20"}},
             "Allocation recording started (exact stacks): recordEach=10 sizeLimit=4096"},
        Case{"ObjectCountingAtLaunch", "alloc_object_counting,disable_heap_sampling", {"objects"}, {}, kObjects,
             "Allocation recording started (object counting)"},
        Case{"ExactStacksThroughHeapSampling", "alloceach=1", {"alloc"}, {}, kExact,
             "Allocation recording started (exact stacks)"},
        // Fifty thousand objects on each of ten threads, two of them on one
        // counter stripe: no count is lost.
        Case{"ObjectCountingAtLaunchManyObjects", "alloc_object_counting,disable_heap_sampling", {"objects"},
             {"-Dknown.items=50000"}, with(kObjects, {{"objects.items", "500000"}}),
             "Allocation recording started (object counting)"},
        Case{"ObjectCountingThroughHeapSampling", "alloc_object_counting", {"objects"}, {"-Dknown.items=50000"},
             with(kObjects, {{"objects.items", "500000"}}), "Allocation recording started (object counting)"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Threads that run when the recording starts (the main thread, a thread
// that allocated and waits) and a thread started after it, 5000 objects each
// at a site of its own: every allocation the mode promises is in the tables
// from the start on, through heap sampling and through the rewritten code;
// the agent's allocation counter grows by the main thread's objects (the
// counting bodies of the rewritten code count for their threads too), and
// its created bytes by what the JVM counted for them.
struct LiveCase {
    const char* name;
    const char* options;
    std::vector<std::string> args;
    std::map<std::string, std::pair<double, double>> ranges;  // fact -> [low, high]
};

void PrintTo(const LiveCase& c, std::ostream* os) { *os << c.name; }

class LiveThreads : public ::testing::TestWithParam<LiveCase> {};

TEST_P(LiveThreads, EveryPromisedAllocationFromTheStart) {
    const LiveCase& c = GetParam();
    std::vector<std::string> program = {"com.zorvane.testprogs.LiveThreadAllocations"};
    program.insert(program.end(), c.args.begin(), c.args.end());
    const ProgramRun r = runProgram(c.options, program);
    expectClean(r);
    EXPECT_EQ(fact(r.facts, "start"), "ok") << r.result.out;
    for (const auto& [key, range] : c.ranges) {
        EXPECT_GE(number(r.facts, key), range.first) << key << "\n" << r.result.out;
        EXPECT_LE(number(r.facts, key), range.second) << key << "\n" << r.result.out;
    }
    // The agent's totals against the JVM's own counts of the same windows:
    // the created bytes hold every byte the main thread allocated (whether
    // or not the allocation was recorded) and no more than all threads did,
    // and those of a thread that has ended; object counting adds no bytes.
    // The allocation counter holds the ended thread's objects.
    const double created = number(r.facts, "created.main");
    const double createdAfter = number(r.facts, "created.after");
    if (contains(c.name, "ObjectCounting")) {
        EXPECT_EQ(created, 0) << r.result.out;
        EXPECT_EQ(createdAfter, 0) << r.result.out;
    } else {
        EXPECT_GE(number(r.facts, "jvm.main"), 5000 * 16) << r.result.out;
        EXPECT_GE(created, number(r.facts, "jvm.main")) << r.result.out;
        EXPECT_LE(created, number(r.facts, "jvm.all")) << r.result.out;
        EXPECT_GE(createdAfter, number(r.facts, "jvm.after")) << r.result.out;
    }
    EXPECT_GE(number(r.facts, "native.after"), 5000) << r.result.out;
}

using Range = std::pair<double, double>;
const Range kAll{5000, 5000};
const Range kCounter{5000, 5500};  // the main thread's objects and what other threads made meanwhile

INSTANTIATE_TEST_SUITE_P(
    Modes, LiveThreads,
    ::testing::Values(
        LiveCase{"ExactThroughHeapSampling", "", {"exact", "1"},
                 {{"recorded.main", kAll}, {"recorded.pre", kAll}, {"recorded.after", kAll}, {"native.main", kCounter}}},
        LiveCase{"ExactThroughTheRewrittenCode", "disable_heap_sampling", {"exact", "1"},
                 {{"recorded.main", kAll}, {"recorded.pre", kAll}, {"recorded.after", kAll}, {"native.main", kCounter}}},
        // Every tenth (seventh) small allocation of a thread: 5000 / 10 of
        // its objects, one more or less by where its count stood.
        LiveCase{"EveryTenthThroughHeapSampling", "", {"exact", "10"},
                 {{"recorded.main", {499, 501}}, {"recorded.pre", {499, 501}}, {"recorded.after", {499, 501}}}},
        LiveCase{"EveryTenthThroughTheRewrittenCode", "disable_heap_sampling", {"exact", "10"},
                 {{"recorded.main", {499, 501}}, {"recorded.pre", {499, 501}}, {"recorded.after", {499, 501}}}},
        LiveCase{"SampledStacksEverySeventh", "", {"sampled", "7"},
                 {{"recorded.main", {713, 716}}, {"recorded.pre", {713, 716}}, {"recorded.after", {713, 716}}}},
        LiveCase{"ObjectCountingThroughHeapSampling", "", {"counting"},
                 {{"counted.allocMain", kAll}, {"counted.allocPre", kAll}, {"counted.allocAfter", kAll},
                  {"native.main", kCounter}}},
        LiveCase{"ObjectCountingThroughTheRewrittenCode", "disable_heap_sampling", {"counting"},
                 {{"counted.allocMain", kAll}, {"counted.allocPre", kAll}, {"counted.allocAfter", kAll},
                  {"native.main", kCounter}}},
        LiveCase{"ObjectCountingFourStripes", "disable_heap_sampling,_cf4", {"counting"},
                 {{"counted.allocMain", kAll}, {"counted.allocPre", kAll}, {"counted.allocAfter", kAll},
                  {"native.main", kCounter}}},
        // Started by the options at VM start: the main thread runs, the
        // others start later; the single objects made at each site before
        // the other cases start their recording count too.
        LiveCase{"ExactAtLaunch", "alloceach=1", {"launched"},
                 {{"recorded.main", {5002, 5002}}, {"recorded.pre", {5001, 5001}}, {"recorded.after", kAll},
                  {"native.main", kCounter}}},
        LiveCase{"ObjectCountingAtLaunch", "alloc_object_counting", {"launched"},
                 {{"counted.allocMain", {5001, 5001}}, {"counted.allocPre", {5001, 5001}},
                  {"counted.allocAfter", {5001, 5001}}, {"native.main", kCounter}}}),
    [](const ::testing::TestParamInfo<LiveCase>& info) { return std::string(info.param.name); });

// Allocation recording with sampled stacks, read back from the tables: a
// thread makes 3000 small objects and ten arrays above the size limit once
// the sampler has seen it in the method that makes them. Each recorded
// allocation is an alloc_info row of the thread below the class's
// "<<init>>" frame, right below the frame of the sample (the "<<own>>" line
// of its innermost method, in that method or below); the small ones every
// recordEach-th, the large ones all, their sizes what the JVM counted for
// them; before the thread's first sample the objects are charged to
// "<Stack trace could not be retrieved>" (or to a sample taken before the
// thread came to that method).
struct SampledCase {
    const char* name;
    const char* options;
    int recordEach;
};

void PrintTo(const SampledCase& c, std::ostream* os) { *os << c.name; }

class SampledStacks : public ::testing::TestWithParam<SampledCase> {};

TEST_P(SampledStacks, TheTablesHoldTheSampledSites) {
    const SampledCase& c = GetParam();
    const ProgramRun r =
        runProgram(c.options, {"com.zorvane.testprogs.SampledAllocations", std::to_string(c.recordEach)});
    expectClean(r);
    ASSERT_EQ(fact(r.facts, "start"), "ok") << r.result.out;
    EXPECT_EQ(number(r.facts, "small.count"), 3000 / c.recordEach) << r.result.out;
    EXPECT_EQ(number(r.facts, "large.count"), 10) << r.result.out;
    for (const char* key : {"small.offsite", "large.offsite", "elsewhere", "marker.offsite"}) {
        EXPECT_EQ(number(r.facts, key), 0) << key << "\n" << r.result.out;
    }
    EXPECT_GE(number(r.facts, "marker.site"), 1) << r.result.out;
    // The sizes: the JVM's bytes of each loop are a whole number of objects
    // of one size, and each recorded object has that size.
    for (const auto& [kind, objects] : {std::pair<std::string, long long>{"small", 3000}, {"large", 10}}) {
        const long long bytes = static_cast<long long>(number(r.facts, "jvm." + kind));
        ASSERT_GE(bytes, objects * 16) << kind << "\n" << r.result.out;
        EXPECT_EQ(bytes % objects, 0) << kind << "\n" << r.result.out;
        EXPECT_EQ(number(r.facts, kind + ".size"), number(r.facts, kind + ".count") * (bytes / objects))
            << kind << "\n" << r.result.out;
    }
    EXPECT_TRUE(contains(r.log, "Allocation recording started (sampled stacks): recordEach=" +
                                    std::to_string(c.recordEach) + " sizeLimit=4096"))
        << r.log.substr(0, 3000);
}

INSTANTIATE_TEST_SUITE_P(Modes, SampledStacks,
                         ::testing::Values(SampledCase{"EveryThirdThroughHeapSampling", "", 3},
                                           SampledCase{"EveryThirdThroughTheRewrittenCode", "disable_heap_sampling", 3},
                                           SampledCase{"EachThroughTheRewrittenCode", "disable_heap_sampling", 1}),
                         [](const ::testing::TestParamInfo<SampledCase>& info) { return std::string(info.param.name); });

// A short method called very often is excluded at the threshold count (the
// exclusion takes effect with the next replay of the thread's buffer), and
// the method it calls with it; the runtime's bitmap then spares the calls.
TEST(RecordingJvm, AdaptiveTracingExcludesAShortFrequentMethod) {
    const ProgramRun r = runProgram("", {"com.zorvane.testprogs.KnownCounts", "adaptive"});
    expectClean(r);
    EXPECT_EQ(fact(r.facts, "start"), "ok");
    const double count = number(r.facts, "tiny.count");
    EXPECT_GE(count, 5000);
    EXPECT_LE(count, 5000 + 2100);
    EXPECT_EQ(fact(r.facts, "tiny.flags"), "280");
    EXPECT_EQ(fact(r.facts, "sub.flags"), "680");
    EXPECT_EQ(fact(r.facts, "tiny.calls"), "60000");
}

// A traced method left by an exception reports no exit: its frame and the
// frames between it and the catch are charged up to the thread's next
// traced entry (or its end), so that in both clocks' modes no frame is
// charged less than one of its callees or than its callees together, while
// the counts stay the calls made. The scenes: a method that burns in a
// callee and throws, 2000 times; a throw through four frames caught at each
// depth in turn; one caught, wrapped and thrown again; throws caught in the
// throwing method between its calls; three threads ended by an exception
// nobody catches.
struct ClockCase {
    const char* name;
    const char* options;
    std::vector<std::string> args;
};

void PrintTo(const ClockCase& c, std::ostream* os) { *os << c.name; }

class FramesLeftByExceptions : public ::testing::TestWithParam<ClockCase> {};

TEST_P(FramesLeftByExceptions, NoFrameOutweighsItsCaller) {
    const ClockCase& c = GetParam();
    std::vector<std::string> program = {"com.zorvane.testprogs.TracedExceptions"};
    program.insert(program.end(), c.args.begin(), c.args.end());
    const ProgramRun r = runProgram(c.options, program);
    expectClean(r);
    EXPECT_EQ(fact(r.facts, "caught"), "2000");
    EXPECT_EQ(fact(r.facts, "over.parent"), "0") << r.result.out;
    EXPECT_EQ(fact(r.facts, "over.children"), "0") << r.result.out;
    EXPECT_EQ(fact(r.facts, "thrower.count"), "2000");
    EXPECT_GT(number(r.facts, "thrower.burn.ns"), 0);
    EXPECT_GE(number(r.facts, "thrower.ns"), number(r.facts, "thrower.burn.ns"));
    EXPECT_EQ(fact(r.facts, "deep.counts"), "300,300,300,300");
    EXPECT_EQ(fact(r.facts, "rethrow.counts"), "1,300,300");
    EXPECT_EQ(fact(r.facts, "self.count"), "1");
    // Per thread: u2's count/time/time of its burn.
    const std::regex ended("1/([0-9]+)/([0-9]+)");
    const std::string uncaught = fact(r.facts, "uncaught");
    int threads = 0;
    for (std::sregex_iterator it(uncaught.begin(), uncaught.end(), ended), end; it != end; ++it, ++threads) {
        EXPECT_GT(std::stoll((*it)[2]), 0) << uncaught;
        EXPECT_GE(std::stoll((*it)[1]), std::stoll((*it)[2])) << uncaught;
    }
    EXPECT_EQ(threads, 3) << uncaught;
}

INSTANTIATE_TEST_SUITE_P(
    Clocks, FramesLeftByExceptions,
    ::testing::Values(ClockCase{"WallClockAtLaunch", "tracing", {}},
                      ClockCase{"CpuTimeByTheNatives", "", {"start", "adaptive=false"}}),
    [](const ::testing::TestParamInfo<ClockCase>& info) { return std::string(info.param.name); });

// Adaptive tracing with its default thresholds excludes the same methods
// whether every method is timed by the wall clock or by the thread's CPU
// time: a short method called very often, not a long one. (Reading a
// thread's CPU clock is a system call here, costlier than the threshold
// by itself; the agent takes what the readings cost out of the times.)
//
// Whether the short method's average stays below the threshold depends on
// the machine as well: the wall clock counts the time the thread waits for
// a processor, and the thread's CPU time what its clock readings cost more
// than measured at the start. So a run that kept the short method judges
// it by what the agent recorded for it: its calls stop at the filter's last
// test, and that test must have seen an average of 1000 ns or more, or a
// share of at most 0.1 % of the time since the start (the program's reading
// before the start to after the tables bounds that time).
TEST(RecordingJvm, AdaptiveTracingExcludesTheSameMethodsInBothClocks) {
    for (const char* clock : {"wall", "cpu"}) {
        const ProgramRun r = runProgram("", {"com.zorvane.testprogs.KnownCounts", "adaptiveClock", clock});
        expectClean(r);
        EXPECT_EQ(fact(r.facts, "start"), "ok") << clock;
        EXPECT_TRUE(contains(r.log, "tracing clock reading costs: wall ")) << r.log.substr(0, 3000);
        const std::string excluded = fact(r.facts, "clocked.excluded");
        EXPECT_FALSE(contains(excluded, "slow")) << clock << "\n" << r.result.out;
        if (excluded == "hot") continue;
        EXPECT_EQ(excluded, "") << clock << "\n" << r.result.out;
        const double count = number(r.facts, "hot.count");
        const double ns = number(r.facts, "hot.ns");
        EXPECT_EQ(count, 20000 + 8 * 32768) << clock << "\n" << r.result.out;
        EXPECT_TRUE(ns / count >= 1000 || ns / number(r.facts, "tracing.boundNs") * 100 <= 0.1)
            << clock << ": hot kept at " << ns / count << " ns a call, " << ns << " ns of at most "
            << number(r.facts, "tracing.boundNs") << "\n" << r.result.out;
    }
}

// A method of 2048 bytes and more gets line callbacks only while tracing
// runs: its class is retransformed when tracing starts and again when it
// stops.
TEST(RecordingJvm, LargeMethodsGetLinesWhileTracingRuns) {
    const ProgramRun r = runProgram("", {"com.zorvane.testprogs.KnownCounts", "large"});
    expectClean(r);
    EXPECT_GT(number(r.facts, "big.leafLines"), 0) << r.result.out;
    const std::string big = "large method: 2529 com.zorvane.testprogs.Big.big(int)";
    EXPECT_TRUE(inOrder(r.log, {"tracing=off: " + big, "Retransform LMC: 1\n  com.zorvane.testprogs.Big\n",
                                "tracing=on: " + big, "Retransform LMC completed",
                                "Retransform LMC: 1\n  com.zorvane.testprogs.Big\n", "tracing=off: " + big,
                                "Retransform LMC completed", "CPU tracing stopped"}));
}

// A line number above 32767 reaches the frame as it is (not as a negative short).
TEST(RecordingJvm, LineFortyThousandStaysPositive) {
    const ProgramRun r = runProgram("", {"com.zorvane.testprogs.KnownCounts", "far"});
    expectClean(r);
    EXPECT_EQ(fact(r.facts, "far.leafLines"), "40000");
}

// Each of the sixteen JNI functions returns what it returns without the
// agent and records one object of its class (DefineClass: the class) while
// recording runs, none after; the library's own natives, wrapped, still bind
// (by name and by RegisterNatives) and run.
TEST(RecordingJvm, JniFunctionsRecordTheObjectsTheyMake) {
    ASSERT_FALSE(jniTestLibrary().empty());
    const std::vector<std::string> plainArgv = {javaExe(), "-Xcheck:jni", "-Dzorvane.jnitest.lib=" + jniTestLibrary(),
                                                "-cp", programsClassPath(), "com.zorvane.testprogs.JniAllocations"};
    const RunResult plain = run(plainArgv);
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    const ProgramRun r = runProgram("disable_heap_sampling,debug=bci", {"com.zorvane.testprogs.JniAllocations", "record"});
    expectClean(r);
    std::string described;
    for (const auto& [key, value] : r.facts) {
        if (key.rfind("jni.", 0) == 0 || key.rfind("natives.", 0) == 0) described += key + "=" + value + "\n";
    }
    std::string plainDescribed;
    for (const auto& [key, value] : factsOf(plain.out)) plainDescribed += key + "=" + value + "\n";
    EXPECT_EQ(described, plainDescribed);
    EXPECT_EQ(fact(r.facts, "natives.byName"), "5");
    EXPECT_EQ(fact(r.facts, "natives.registered"), "23");
    for (int k = 0; k < 16; k++) EXPECT_EQ(fact(r.facts, "recorded." + std::to_string(k)), "1 1") << k;
    EXPECT_EQ(fact(r.facts, "off.recorded"), "0");
    for (const char* native : {"N addByName\n", "N addRegistered\n", "N jniNew\n"}) {
        EXPECT_TRUE(contains(r.log, native)) << native;
    }
}

// Sixteen threads call instrumented methods and allocate while the main
// thread starts and stops every mode and writes the tables: no crash, no
// deadlock, a whole stream, and no CPU record after the CPU data of a
// stopped tracing run were cleared.
TEST(RecordingJvm, ModesSwitchWhileSixteenThreadsWork) {
    const ProgramRun r = runProgram("disable_heap_sampling", {"com.zorvane.testprogs.ModeStorm", "4"});
    EXPECT_EQ(r.result.exitCode, 0) << r.result.out << r.result.err;
    EXPECT_FALSE(r.result.timedOut);
    EXPECT_GE(number(r.facts, "rounds"), 1);
    EXPECT_EQ(fact(r.facts, "refusals"), "0");
    EXPECT_EQ(fact(r.facts, "work"), "true");
    EXPECT_EQ(fact(r.facts, "problems"), "0");
    EXPECT_EQ(fact(r.facts, "stale.cpu"), "0");
    EXPECT_FALSE(contains(r.log, "exception caught")) << r.log.substr(0, 3000);
    EXPECT_FALSE(contains(r.result.err, "WARNING")) << r.result.err;
}

// An attach with tracing: the classes loaded before it (java.lang too) are
// retransformed once, in batches of a tenth.
TEST(RecordingJvm, AttachWithTracingRetransformsTheClassesLoadedBefore) {
    TempDir dir;
    const std::string stop = dir / "stop";
    Child target({javaExe(), "-Xcheck:jni", "-cp", programsClassPath(), "com.zorvane.testprogs.Waiter", stop},
                 {{"ZOR_STARTUP_OPTIONS_POST", "logdir=" + dir.path + ",tmpdir=" + dir.path}},
                 {"JAVA_TOOL_OPTIONS", "ZOR_STARTUP_OPTIONS_PRE"});
    ASSERT_TRUE(waitForWaiterRounds(target, 1));
    const RunResult attached =
        run(jcmd(std::to_string(target.pid), {"JVMTI.agent_load", agentPath(), "\"_no_java_version_check,tracing\""}));
    EXPECT_TRUE(contains(attached.out, "return code: 0")) << attached.out << attached.err;
    // The program runs on traced: rounds of a thread and an exception.
    EXPECT_TRUE(waitForWaiterRounds(target, 3)) << target.result.err;
    writeText(stop, "");
    const RunResult end = target.wait(kHungSeconds);
    EXPECT_EQ(end.exitCode, 0) << end.out << end.err;
    EXPECT_FALSE(contains(end.err, "WARNING")) << end.err;
    const std::string log = agentLog(dir.path);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(log, m, std::regex("Classes to retransform: ([0-9]+) \\(loaded before agent attached\\)")))
        << log.substr(0, 4000);
    const int count = std::stoi(m[1]);
    EXPECT_GT(count, 300);
    const int batch = (count + 9) / 10;
    const std::string list = log.substr(static_cast<size_t>(m.position(0)), 200000);
    EXPECT_TRUE(contains(list, "\n  java.lang.String\n")) << list.substr(0, 2000);
    EXPECT_TRUE(contains(log, "CPU tracing started")) << log.substr(0, 4000);
    // The built-in probes apply to some classes loaded before (Thread, the file streams).
    std::smatch applied;
    ASSERT_TRUE(std::regex_search(log, applied, std::regex("Classes to retransform: [0-9]+ \\(apply probes after attach\\)")));
    EXPECT_TRUE(contains(log, "\n  java.lang.Thread <<< .Threads\n"));
    EXPECT_TRUE(inOrder(log, {applied.str(0),
                              "Classes to retransform: " + std::to_string(count) + ", batch size: " + std::to_string(batch),
                              "Class retransform: " + std::to_string(batch) + " done, " +
                                  std::to_string(count - batch) + " remains",
                              " done, 0 remains"}));
    size_t passes = 0;
    for (size_t at = log.find("(loaded before agent attached)"); at != std::string::npos;
         at = log.find("(loaded before agent attached)", at + 1)) {
        passes++;
    }
    EXPECT_EQ(passes, 1u);
    EXPECT_FALSE(contains(log, "class retransform failed")) << log.substr(0, 4000);
    EXPECT_FALSE(contains(log, "exception caught")) << log.substr(0, 4000);
}

}  // namespace
}  // namespace zortest
