// CPU sampling end to end in a real JVM: the sampler's passes become CPU
// times on the frame tree, and the runtime's stream client reads them over a
// socket. The Java programs (CpuBurn, CpuControl, TableNatives, Profile)
// print "key=value" facts that the tests judge.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <regex>
#include <set>
#include <sstream>

#include "JvmRunner.h"

using namespace zortest;

namespace {

std::string options(const TempDir& dir, const std::string& more) {
    return "_no_java_version_check,logdir=" + dir.path + ",tmpdir=" + dir.path + (more.empty() ? "" : "," + more);
}

RunResult runProgram(const TempDir& dir, const std::string& agentOptions, const std::vector<std::string>& program,
                     const std::vector<std::string>& jvmArgs = {}, int seconds = kHungSeconds) {
    std::vector<std::string> argv{javaExe(), "-Xcheck:jni", kAddOpens, agentArg(options(dir, agentOptions))};
    argv.insert(argv.end(), jvmArgs.begin(), jvmArgs.end());
    argv.push_back("-cp");
    argv.push_back(programsClassPath());
    argv.insert(argv.end(), program.begin(), program.end());
    return run(argv, {}, seconds);
}

void expectCleanJvm(const RunResult& r) {
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_FALSE(contains(r.out + r.err, "WARNING")) << r.err;
}

void expectWholeStream(const std::map<std::string, std::string>& f) {
    EXPECT_EQ(fact(f, "stream.endMarker"), "true");
    EXPECT_EQ(fact(f, "stream.problems"), "0");
    EXPECT_EQ(fact(f, "stream.pending"), "0");
    EXPECT_EQ(fact(f, "integrity.problems"), "0");
}

// The sampler's passes in a -Xlog:safepoint file decorated with uptimenanos:
// the longest time (ns) from the start of one pass to the start of the next.
// A thread's time before its first sample and after its last is at most that
// long (a thread's first sample starts its clock).
double longestPassInterval(const std::string& log) {
    const std::regex line("\\[([0-9]+)ns\\] Safepoint \"GetAllStackTraces\".*Total: ([0-9]+) ns");
    double longest = 0;
    double previous = -1;
    std::istringstream in(log);
    std::string text;
    while (std::getline(in, text)) {
        std::smatch m;
        if (!std::regex_search(text, m, line)) continue;
        const double start = std::stod(m[1]) - std::stod(m[2]);
        if (previous >= 0) longest = std::max(longest, start - previous);
        previous = start;
    }
    return longest;
}

std::string safepointLog(const TempDir& dir) { return "-Xlog:safepoint=info:file=" + (dir / "safepoints.txt") + ":uptimenanos"; }

}  // namespace

// The burner's path, lines, shares and times; the idle threads; frozen
// threads; repeated and cleared streams; telemetry input that breaks the
// contract.
TEST(SamplingJvm, CpuBurnOnTheFrameTree) {
    TempDir dir;
    // Four seconds, and at least 3.2 s on the burner's processor: enough
    // samples that hotA's share (0.8 of the work) stays inside its bounds.
    RunResult r = runProgram(dir, "sampling", {"com.zorvane.samples.CpuBurn", "check", "4"}, {safepointLog(dir)});
    expectCleanJvm(r);
    const double interval = longestPassInterval(readText(dir / "safepoints.txt"));
    ASSERT_GT(interval, 0);
    const std::string log = agentLog(dir.path);
    EXPECT_TRUE(inOrder(log, {"onStartProfiling: will start CPU sampling...", "starting sampling: synchronous",
                              "SamplingSettings: sampling_period_ms = 20 (default)", "CPU sampling started"}));
    const auto f = factsOf(r.out);
    expectWholeStream(f);
    EXPECT_EQ(fact(f, "path.ok"), "true") << fact(f, "path");
    EXPECT_EQ(fact(f, "outer.returnType"), "long");
    EXPECT_EQ(fact(f, "outer.source"), "CpuBurn.java");
    for (const char* frame : {"outer", "hotA", "hotB", "lambdaClass"}) {
        EXPECT_EQ(fact(f, std::string(frame) + ".line"), fact(f, std::string(frame) + ".expectedLine")) << frame;
        EXPECT_GT(number(f, std::string(frame) + ".line"), 0) << frame;
    }
    EXPECT_EQ(fact(f, "hotA.ownLeaves"), "true") << fact(f, "hotA.children");
    const double a = number(f, "hotA.ns");
    const double b = number(f, "hotB.ns");
    EXPECT_GE(a / (a + b), 0.70) << a << " " << b;
    EXPECT_LE(a / (a + b), 0.90) << a << " " << b;
    // All of the burner's CPU time but what it used before its first sample
    // and after its last, and what samples outside outer took: a fifth of
    // it, or two of the longest intervals between passes when a loaded
    // machine stretched them further.
    const double outer = number(f, "outer.ns");
    const double cpu = number(f, "burner.cpuNs");
    EXPECT_GE(outer, cpu - std::max(0.2 * cpu, 2 * interval))
        << outer << " of " << cpu << ", passes up to " << interval << " ns apart";
    EXPECT_LE(outer, 1.2 * cpu) << outer << " of " << cpu;
    EXPECT_EQ(fact(f, "counts"), "0");
    EXPECT_EQ(fact(f, "sampler.records"), "0");
    // The default wall-time patterns name Thread.sleep, not Object.wait.
    EXPECT_EQ(fact(f, "threadSleep.wallTimed"), "true");
    EXPECT_EQ(fact(f, "objectWait.wallTimed"), "false");
    // Timed by its CPU: no more than the thread's own CPU time (a few ms over
    // the seconds it waits; more on a loaded machine).
    EXPECT_LE(number(f, "sleeper.ns"), number(f, "sleeper.cpuNs"));
    EXPECT_GT(number(f, "sleeper.cpuNs"), 0);
    EXPECT_EQ(fact(f, "frozen.parked"), "true");
    EXPECT_EQ(fact(f, "frozen.burner"), "false");
    EXPECT_EQ(fact(f, "telemetry.bad"), "assertion failed in native code; see agent log for detail");
    EXPECT_TRUE(contains(log, "error at CoreNatives:679: assertion failed"));
    EXPECT_EQ(fact(f, "repeat.same"), "true");
    EXPECT_EQ(fact(f, "repeat.cpuSame"), "true");
    EXPECT_GT(number(f, "clear.stamp"), 0);
    EXPECT_EQ(fact(f, "clear.older"), "0");
    EXPECT_TRUE(inOrder(log, {"stop sampling", "CPU profiling data cleared"}));
    EXPECT_FALSE(contains(log, "CPU sampling stopped")) << "stopCpuProfiling(false) reports nothing";
    EXPECT_EQ(fact(f, "empty.endMarker"), "true");
    EXPECT_EQ(fact(f, "empty.bytes"), "4") << "flags selecting no table: only the end marker";
}

// With "walltime=*" every method is timed in wall clock: the sleeper's time
// is the window it slept through.
TEST(SamplingJvm, CpuBurnWithWallTimeForAllMethods) {
    TempDir dir;
    writeText(dir / "wall.txt", "walltime=*\n");
    RunResult r = runProgram(dir, "sampling,sampling_settings_path=" + (dir / "wall.txt"),
                             {"com.zorvane.samples.CpuBurn", "check", "1.5"}, {safepointLog(dir)});
    expectCleanJvm(r);
    const auto f = factsOf(r.out);
    expectWholeStream(f);
    EXPECT_EQ(fact(f, "objectWait.wallTimed"), "true");
    // The window, but for the time before the sleeper's first sample and
    // after the last one before the window's end (0.15 of it, or two of the
    // longest intervals between passes when a loaded machine stretched them
    // further); never more than until the tables were written.
    const double window = number(f, "window.ns");
    const double interval = longestPassInterval(readText(dir / "safepoints.txt"));
    ASSERT_GT(interval, 0);
    EXPECT_GE(number(f, "sleeper.ns"), window - std::max(0.15 * window, 2 * interval))
        << "passes up to " << interval << " ns apart";
    EXPECT_LE(number(f, "sleeper.ns"), number(f, "written.ns"));
    EXPECT_TRUE(contains(agentLog(dir.path), "SamplingSettings: sampling_period_ms = 20\nwalltime=*"));
}

struct ControlCase {
    const char* name;
    const char* agentOptions;
    std::vector<std::string> steps;
    std::vector<std::string> out;  // in this order on stdout
    std::vector<std::string> log;  // in this order in the log
    std::vector<std::string> notInLog;
};

class CpuControlTexts : public ::testing::TestWithParam<ControlCase> {};

TEST_P(CpuControlTexts, RefusalsAndReports) {
    const ControlCase& c = GetParam();
    TempDir dir;
    std::vector<std::string> program{"com.zorvane.testprogs.CpuControl"};
    program.insert(program.end(), c.steps.begin(), c.steps.end());
    RunResult r = runProgram(dir, c.agentOptions, program);
    expectCleanJvm(r);
    EXPECT_TRUE(inOrder(r.out, c.out));
    const std::string log = agentLog(dir.path);
    EXPECT_TRUE(inOrder(log, c.log));
    for (const std::string& text : c.notInLog) EXPECT_FALSE(contains(log, text)) << text << "\n" << log;
}

INSTANTIATE_TEST_SUITE_P(
    Table, CpuControlTexts,
    ::testing::Values(
        ControlCase{"invalidMode", "", {"start:8", "start:-4", "start:5", "status"},
                    {"start:8 -> Invalid mode: 8\n", "start:-4 -> Invalid mode: -4\n", "start:5 -> Invalid mode: 5\n",
                     "status=0x10600\n"},
                    {},
                    {"Cannot start"}},
        ControlCase{"asynchronousSamplers", "",
                    {"start:131076", "status", "start:262148", "status", "start:4", "status"},
                    {"start:131076 -> Cannot start CPU sampling: win64 does not support asynchronous sampling\n",
                     "status=0x10600\n",
                     "start:262148 -> Cannot start CPU sampling: win64 does not support asynchronous sampling\n",
                     "status=0x10600\n", "start:4 -> null\n", "status=0x10604\n"},
                    {"starting sampling: asynchronous, periodic",
                     "Cannot start CPU sampling: win64 does not support asynchronous sampling",
                     "starting sampling: asynchronous, cpu", "starting sampling: synchronous", "CPU sampling started"},
                    {}},
        ControlCase{"tracingWhileSampling", "sampling", {"start:12", "start:4100", "start:4", "status"},
                    {"start:12 -> Cannot start CPU tracing: CPU profiling (sampling) already started\n",
                     "start:4100 -> Cannot start call counting: CPU profiling (sampling) already started\n",
                     "start:4 -> Cannot start CPU sampling: CPU profiling (sampling) already started\n",
                     "status=0x10604\n"},
                    {"CPU sampling started", "Cannot start CPU tracing: CPU profiling (sampling) already started",
                     "Cannot start call counting: CPU profiling (sampling) already started"},
                    {}},
        ControlCase{"disabletracing", "disabletracing", {"start:12", "start:4100", "start:4", "status"},
                    {"start:12 -> CPU tracing was disabled with startup option 'disabletracing' or 'disableall'\n",
                     "start:4100 -> Call counting was disabled with startup option 'disabletracing' or 'disableall'\n",
                     "start:4 -> null\n", "status=0x10604\n"},
                    {"CPU sampling started"},
                    {"Cannot start"}},
        ControlCase{"stopReports", "", {"stop:true", "start:4", "stop:true", "status", "start:4", "stop:false"},
                    {"start:4 -> null\n", "stop:true -> done\n", "status=0x10600\n", "start:4 -> null\n"},
                    {"CPU sampling started", "stop sampling", "CPU sampling stopped", "CPU sampling started",
                     "stop sampling"},
                    {}},
        ControlCase{"tracingAndCountingModes", "", {"start:12", "status", "stop:true", "start:4100", "status", "stop:true"},
                    {"start:12 -> null\n", "status=0x1060c\n", "start:4100 -> null\n", "status=0x11604\n"},
                    {"Setting up tracing...", "CPU tracing started", "CPU tracing stopped", "ensureUnsafeCreated()",
                     "Call counting started", "Call counting stopped"},
                    {}},
        ControlCase{"periodsThatKeep20", "",
                    {"start:4:sampling_period_ms=0", "stop:false", "start:4:sampling_period_ms=-5", "stop:false",
                     "start:4:sampling_period_ms=x", "stop:false", "start:4:sampling_period_ms=5"},
                    {},
                    {"SamplingSettings: sampling_period_ms = 20\nsampling_period_ms=0",
                     "SamplingSettings: sampling_period_ms = 20\nsampling_period_ms=-5",
                     "SamplingSettings: sampling_period_ms = 20\nsampling_period_ms=x",
                     "SamplingSettings: sampling_period_ms = 5\nsampling_period_ms=5"},
                    {}}),
    [](const ::testing::TestParamInfo<ControlCase>& info) { return std::string(info.param.name); });

// The period reaches the sampler's sleep: each pass is one JVM safepoint of
// GetAllStackTraces, and the JVM logs the time from the end of one safepoint
// to the start of the next. Between two passes the sampler sleeps its
// period, so no gap is shorter than it; a loaded machine only makes gaps
// longer, but not all of them by most of a 20 ms period.
TEST(SamplingJvm, PeriodOfThePasses) {
    // The gaps (ns) between consecutive passes; a gap after a safepoint of
    // another kind is not one of them.
    auto gaps = [](const char* settings) {
        TempDir dir;
        RunResult r = runProgram(dir, "", {"com.zorvane.testprogs.CpuControl", std::string("start:4:") + settings,
                                           "sleep:1000", "stop:false"},
                                 {"-Xlog:safepoint=info"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        std::vector<double> out;
        const std::regex line("Safepoint \"([^\"]+)\", Time since last: ([0-9]+) ns");
        bool afterPass = false;
        for (std::sregex_iterator it(r.out.begin(), r.out.end(), line), end; it != end; ++it) {
            const bool pass = (*it)[1] == "GetAllStackTraces";
            if (pass && afterPass) out.push_back(std::stod((*it)[2]));
            afterPass = pass;
        }
        return out;
    };
    const std::vector<double> five = gaps("sampling_period_ms=5");
    const std::vector<double> twenty = gaps("sampling_period_ms=x");
    ASSERT_GE(five.size(), 3u);
    ASSERT_GE(twenty.size(), 3u);
    const double shortestFive = *std::min_element(five.begin(), five.end());
    const double shortestTwenty = *std::min_element(twenty.begin(), twenty.end());
    EXPECT_GE(shortestFive, 0.9 * 5e6);
    EXPECT_LT(shortestFive, 0.9 * 20e6) << "the 5 ms period is slept, not the 20 ms default";
    EXPECT_GE(shortestTwenty, 0.9 * 20e6) << "an invalid period keeps the default";
}

// Sockets that cannot take the stream, missing generations, properties and
// telemetry pairs.
TEST(SamplingJvm, TableNativesWithUnusualInput) {
    TempDir dir;
    RunResult r = runProgram(dir, "sampling", {"com.zorvane.testprogs.TableNatives", "agent"});
    expectCleanJvm(r);
    const auto f = factsOf(r.out);
    for (const char* k : {"socket.minus1", "socket.unused", "socket.peerClosed"}) {
        EXPECT_EQ(fact(f, k), "returned null") << k;
    }
    const std::string log = agentLog(dir.path);
    EXPECT_TRUE(contains(log, "error: send failed: Bad file descriptor; error code: 9"));
    EXPECT_TRUE(contains(log, "error: send failed: Broken pipe; error code: 32"));
    EXPECT_EQ(fact(f, "generations.nullAll"), "true");
    EXPECT_EQ(fact(f, "generations.shortStrings"), "true");
    EXPECT_EQ(fact(f, "generations.shortOthers"), "true");
    EXPECT_EQ(fact(f, "generations.problems"), "0");
    EXPECT_EQ(fact(f, "property.missing"), "-1");
    EXPECT_GT(number(f, "property.index"), 0);
    EXPECT_EQ(fact(f, "strId.null"), "0");
    EXPECT_EQ(fact(f, "strId.same"), "true");
    EXPECT_EQ(fact(f, "property.value"), "42");
    EXPECT_EQ(fact(f, "property.nullValue"), "0");
    EXPECT_EQ(fact(f, "tele.pairs"), "0,0,2,");
    EXPECT_EQ(fact(f, "tele.slot11"), "true");
    EXPECT_EQ(fact(f, "statistics"), "true");
    // Two generations after "JVM initialization" (1): their numbers, in the
    // message table and in the log, are the indexes of their records.
    const double a = number(f, "generation.A");
    EXPECT_GE(a, 2);
    EXPECT_EQ(number(f, "generation.B"), a + 1);
    const std::string n = std::to_string(static_cast<int>(a));
    const std::string m = std::to_string(static_cast<int>(a) + 1);
    EXPECT_EQ(fact(f, "generation.messages"), "Profiler|#" + n + ": zor test gen A;Profiler|#" + m + ": zor test gen B;");
    EXPECT_TRUE(inOrder(log, {"Generation advanced: #" + n + ": zor test gen A\n",
                              "Generation advanced: #" + m + ": zor test gen B\n"}))
        << log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
}

TEST(SamplingJvm, TableNativesWithoutTheAgent) {
    const std::string build = envOr("ZOR_BINARY_DIR", ZOR_TEST_BINARY_DIR);
    RunResult r = run({javaExe(), "-Xcheck:jni", "-cp", programsClassPath() + ":" + build + "/java/zor-runtime.jar",
                       "com.zorvane.testprogs.TableNatives", "noagent", agentPath()});
    expectCleanJvm(r);
    const auto f = factsOf(r.out);
    for (const char* k : {"writeTables", "storeTelemetryRecord", "setProperty", "setPropertyByRecordIndex",
                          "findPropertyRecordIndex", "getDatabaseStatistics"}) {
        EXPECT_EQ(fact(f, k), "java.lang.RuntimeException: must run with the profiler agent") << k;
    }
}

// Sampling every millisecond while 2000 threads come and go and another
// thread streams the tables in a loop.
TEST(SamplingJvm, ThreadChurnWhileStreaming) {
    TempDir dir;
    writeText(dir / "fast.txt", "sampling_period_ms=1\n");
    RunResult r = runProgram(dir, "sampling,sampling_settings_path=" + (dir / "fast.txt"),
                             {"com.zorvane.samples.CpuBurn", "churn", "2", "2000"});
    expectCleanJvm(r);
    const auto f = factsOf(r.out);
    EXPECT_GE(number(f, "churn.threads"), 2000);
    EXPECT_GT(number(f, "churn.reads"), 5);
    EXPECT_EQ(fact(f, "churn.streamProblems"), "0");
    EXPECT_EQ(fact(f, "churn.integrityProblems"), "0") << r.out;
    EXPECT_FALSE(contains(agentLog(dir.path), "error")) << agentLog(dir.path);
}

// javac, unmodified, on a couple of hundred generated sources under Profile;
// the decoded tables are written at exit.
TEST(SamplingJvm, JavacUnderProfile) {
    TempDir dir;
    std::string args;
    std::system(("mkdir -p '" + (dir / "src/gen") + "' '" + (dir / "out") + "'").c_str());
    for (int i = 0; i < 200; i++) {
        const std::string name = "Gen" + std::to_string(i);
        std::string text = "package gen;\nimport java.util.*;\npublic class " + name + " {\n";
        for (int m = 0; m < 8; m++) {
            text += "  public List<String> m" + std::to_string(m) + "(Map<String, Integer> in) {\n"
                    "    List<String> out = new ArrayList<>();\n"
                    "    for (Map.Entry<String, Integer> e : in.entrySet()) if (e.getValue() > " + std::to_string(m) +
                    ") out.add(e.getKey() + " + std::to_string(i) + ");\n"
                    "    return out;\n  }\n";
        }
        text += "}\n";
        writeText(dir / ("src/gen/" + name + ".java"), text);
        args += dir / ("src/gen/" + name + ".java\n");
    }
    writeText(dir / "args.txt", args);
    RunResult r = runProgram(dir, "sampling",
                             {"com.zorvane.samples.Profile", "com.sun.tools.javac.Main", "-d", dir / "out",
                              "@" + (dir / "args.txt")},
                             {"-Dzorvane.runtime.tablesOnExit=" + (dir / "tables.txt")});
    expectCleanJvm(r);
    EXPECT_EQ(std::system(("test -f '" + (dir / "out/gen/Gen199.class") + "'").c_str()), 0);
    const std::string tables = readText(dir / "tables.txt");
    const auto f = factsOf(tables.substr(0, tables.find("== hottest")));
    expectWholeStream({{"stream.endMarker", fact(f, "stream.endMarker")},
                       {"stream.problems", fact(f, "stream.problems")},
                       {"stream.pending", "0"},
                       {"integrity.problems", fact(f, "integrity.problems")}});
    EXPECT_FALSE(contains(tables, "problem: ")) << tables.substr(0, 4000);
    const size_t paths = tables.find("== hottest call paths ==\n");
    ASSERT_NE(paths, std::string::npos);
    const std::string hottest = tables.substr(paths, tables.find("== call trees ==") - paths);
    EXPECT_TRUE(contains(hottest, "thread \"main\"")) << hottest;
    EXPECT_TRUE(contains(hottest, "com.sun.tools.javac.")) << hottest;
}

namespace {

// One line of a call tree in the tables' text: its depth, time, frame text
// and call count (-1 when the line names none).
struct TreeLine {
    int depth;
    double ms;
    std::string frame;
    long long calls;
};

std::vector<TreeLine> treeOf(const std::string& tables, const std::string& thread) {
    std::vector<TreeLine> lines;
    const size_t trees = tables.find("== call trees ==\n");
    size_t at = tables.find("thread \"" + thread + "\" (serial ", trees);
    if (trees == std::string::npos || at == std::string::npos) return lines;
    at = tables.find('\n', at) + 1;
    static const std::regex line(R"(^( *)([0-9]+\.[0-9]{3}) ms  (.*?)(  \(([0-9]+) calls\))?$)");
    while (at < tables.size() && tables[at] == ' ') {
        const size_t end = tables.find('\n', at);
        const std::string text = tables.substr(at, end - at);
        std::smatch m;
        if (!std::regex_match(text, m, line)) {
            ADD_FAILURE() << "not a tree line: " << text;
            break;
        }
        // The time is right-aligned in ten characters after two spaces per level.
        const int depth = static_cast<int>(m[1].length() + m[2].length() - 10) / 2;
        lines.push_back({depth, std::stod(m[2]), m[3], m[5].matched ? std::stoll(m[5]) : -1});
        at = end + 1;
    }
    return lines;
}

// The records of one table in the tables' text: index, then the fields after the stamp.
std::map<long long, std::vector<std::string>> recordsOf(const std::string& tables, const std::string& table) {
    std::map<long long, std::vector<std::string>> records;
    size_t at = tables.find("\ntable " + table + " ", tables.find("== tables ==\n"));
    if (at == std::string::npos) return records;
    at = tables.find('\n', at + 1) + 1;
    while (at < tables.size() && tables.compare(at, 3, "  #") == 0) {
        const size_t end = tables.find('\n', at);
        std::istringstream in(tables.substr(at + 3, end - at - 3));
        long long index;
        std::string stamp, field;
        in >> index >> stamp;
        std::vector<std::string>& fields = records[index];
        while (in >> field) fields.push_back(field);
        at = end + 1;
    }
    return records;
}

}  // namespace

// tablesOnExit on a traced call tree of known shape, four calls wide and 16
// frames deep (109,000 frames), in a 32 MB heap: the tables held in the heap
// ran out of memory there and wrote nothing. The text is whole: every frame
// of the tree with the calls made, children by time, frame keys with a line
// (above 2^31) unsigned and naming the method the tree shows.
TEST(SamplingJvm, TablesOnExitOfAWideTracedTreeInASmallHeap) {
    TempDir dir;
    const int depth = 8;
    RunResult r = runProgram(dir, "tracing", {"com.zorvane.testprogs.CallFan", std::to_string(depth), "3"},
                             {"-Xmx32m", "-Dzorvane.runtime.tablesOnExit=" + (dir / "tables.txt")});
    expectCleanJvm(r);
    EXPECT_TRUE(contains(r.out, "leaves=196608")) << r.out;
    const std::string tables = readText(dir / "tables.txt");
    ASSERT_FALSE(contains(tables.substr(0, 200), "error=")) << tables.substr(0, 2000);
    const auto f = factsOf(tables.substr(0, tables.find("== hottest")));
    expectWholeStream({{"stream.endMarker", fact(f, "stream.endMarker")},
                       {"stream.problems", fact(f, "stream.problems")},
                       {"stream.pending", "0"},
                       {"integrity.problems", fact(f, "integrity.problems")}});
    EXPECT_TRUE(contains(tables, "\ntable alloc_object_count ")) << "the text ends with the last table";
    for (const std::string& name : namesIn(dir.path)) {
        EXPECT_NE(name.front(), '.') << "the text's temporary files are gone: " << name;
    }

    // The tree: top and each fan method at level L below it were called 3 times on each of 4^L paths.
    const std::string cls = "com.zorvane.testprogs.CallFan.";
    const std::vector<TreeLine> tree = treeOf(tables, "main");
    ASSERT_FALSE(tree.empty()) << tables.substr(0, 4000);
    std::map<std::string, long long> nodes;
    std::map<std::string, std::set<std::string>> lineOf;
    int deepest = 0;
    std::vector<std::vector<std::string>> childrenAt(2 * depth + 3);
    std::vector<std::vector<double>> timesAt(2 * depth + 3);
    std::vector<std::string> pathMethod(2 * depth + 3);
    size_t badFanOut = 0, unsorted = 0, badCount = 0;
    auto closeLevel = [&](int level) {
        // A top frame below main has exactly the four fan methods as children.
        if (level >= 2 && pathMethod[level - 1] == "top" && !childrenAt[level].empty()) {
            std::vector<std::string> c = childrenAt[level];
            std::sort(c.begin(), c.end());
            if (c != std::vector<std::string>{"a", "b", "c", "e"}) badFanOut++;
        }
        for (size_t i = 1; i < timesAt[level].size(); i++) {
            if (timesAt[level][i] > timesAt[level][i - 1]) unsorted++;
        }
        childrenAt[level].clear();
        timesAt[level].clear();
    };
    int level = 0;
    for (const TreeLine& l : tree) {
        ASSERT_LT(l.depth, static_cast<int>(childrenAt.size())) << l.frame;
        while (level > l.depth) closeLevel(level--);
        level = l.depth;
        const std::string method = l.frame.compare(0, cls.size(), cls) == 0
                                       ? l.frame.substr(cls.size(), l.frame.find('(') - cls.size())
                                       : "";
        childrenAt[level].push_back(method);
        timesAt[level].push_back(l.ms);
        pathMethod[level] = method;
        if (method.empty() || method == "main") continue;
        nodes[method]++;
        lineOf[method].insert(l.frame.substr(l.frame.find(')') + 1));
        deepest = std::max(deepest, l.depth);
        if (l.calls != 3) badCount++;
    }
    while (level > 0) closeLevel(level--);
    const long long perFan = ((1LL << (2 * depth)) - 1) / 3;  // (4^depth - 1) / 3
    for (const char* m : {"top", "a", "b", "c", "e"}) EXPECT_EQ(nodes[m], perFan) << m;
    EXPECT_EQ(deepest, 2 * depth + 1) << "main, then top and a fan method per level";
    EXPECT_EQ(badFanOut, 0u);
    EXPECT_EQ(unsorted, 0u) << "children by time, the busiest first";
    EXPECT_EQ(badCount, 0u) << "every frame of the tree was called 3 times";
    ASSERT_EQ(lineOf["a"].size(), 1u);
    const std::string aLine = *lineOf["a"].begin();
    ASSERT_EQ(aLine.compare(0, 2, " :"), 0) << aLine;

    // The frame records: keys unsigned; the keys of a's frames name a and the line of its call in top.
    const auto strings = recordsOf(tables, "string");
    long long aName = -1, fanClass = -1;
    for (const auto& [index, fields] : strings) {
        if (fields.size() == 1 && fields[0] == "\"a\"") aName = index;
        if (fields.size() == 1 && fields[0] == "\"com.zorvane.testprogs.CallFan\"") fanClass = index;
    }
    long long aMethod = -1;
    for (const auto& [index, fields] : recordsOf(tables, "method")) {
        if (fields.size() == 6 && std::stoll(fields[0]) == aName && std::stoll(fields[2]) == fanClass) aMethod = index;
    }
    ASSERT_GT(aMethod, 0) << aName << " " << fanClass;
    const auto frames = recordsOf(tables, "frame");
    EXPECT_GE(static_cast<long long>(frames.size()), 5 * perFan);
    size_t negative = 0, aFrames = 0, aLines = 0, above = 0;
    for (const auto& [index, fields] : frames) {
        ASSERT_EQ(fields.size(), 4u) << index;
        if (fields[1].front() == '-') {
            negative++;
            continue;
        }
        const unsigned long long key = std::stoull(fields[1]);
        ASSERT_LE(key, 0xFFFFFFFFull) << index;
        if (key >= 0x80000000ull) above++;
        if ((key & 0xC0000000ull) == 0xC0000000ull && static_cast<long long>(key & 0x7FFFF) == aMethod) {
            aFrames++;
            if (" :" + std::to_string((key >> 19) & 0x7FF) == aLine) aLines++;
        }
    }
    EXPECT_EQ(negative, 0u) << "frame keys are u32";
    EXPECT_GE(above, static_cast<size_t>(5 * perFan));
    EXPECT_EQ(aFrames, static_cast<size_t>(perFan));
    EXPECT_EQ(aLines, aFrames);
}
