// Start-up switches in a real JVM: the diagnostic internal options of the JVM
// checks, the probe class paths handed to the JVM's class loader searches and
// the trigger text that Core.init receives.

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "JvmRunner.h"

using namespace zortest;

namespace {

// Starts a real java process for each test and table row, then judges it by its exit code, its
// printed output and the agent's log. Every run gets a fresh temporary directory, which
// baseOptions makes both logdir and tmpdir, so agentLog reads back what that one run wrote. The
// option text has no trailing comma, so callers put one before whatever they append. The two
// tables pair an option string with the exact values the Java program must print under it, while
// linesBetween cuts a section out of the log for the property dump.
std::string baseOptions(const TempDir& dir) {
    return "_no_java_version_check,logdir=" + dir.path + ",tmpdir=" + dir.path;
}

// The arguments keep their order behind the java binary, so JVM options, the agent argument
// included, must stand before the main class; what follows the class goes to the program.
RunResult runJava(const std::vector<std::string>& args) {
    std::vector<std::string> argv{javaExe()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv);
}

// The message texts of the log lines between two marker lines (the prefix of
// each log line cut off up to the marker's own column).
std::vector<std::string> linesBetween(const std::string& log, const std::string& first, const std::string& last) {
    std::vector<std::string> lines;
    std::istringstream in(log);
    std::string line;
    bool inside = false;
    size_t column = std::string::npos;
    while (std::getline(in, line)) {
        if (!inside) {
            size_t at = line.find(first);
            // The marker has to end its line. A line that merely mentions the text and goes on
            // does not open the section.
            if (at != std::string::npos && at + first.size() == line.size()) {
                inside = true;
                column = at;
            }
            continue;
        }
        // With the marker at column 20, a 50-character line loses its first 20 characters; a line
        // shorter than the column is kept whole, because substr would throw past the end.
        std::string text = line.size() >= column ? line.substr(column) : line;
        // The comparison is exact after the cut, so the closing marker must start in the same
        // column as the opening one. Neither marker is part of the result.
        if (text == last) return lines;
        lines.push_back(text);
    }
    // Reached when either marker is missing: lines already gathered are dropped, so an unfinished
    // section looks empty to the caller and fails its size check.
    return {};
}

}  // namespace

TEST(StartupSwitchesJvm, DumpPropertiesPrintJavaDetailAndProbeClassPaths) {
    TempDir dir;
    // Nothing is created at this path; the test only expects to find it repeated in the log.
    std::string boot = dir / "probeboot";
    // No -cp: the program's classes are found only through probeclasspath.
    RunResult r = runJava({agentArg(baseOptions(dir) + ",_dump_properties,_print_java_detail,probeclasspath=" +
                                    programsClassPath() + ",probebootclasspath=" + boot),
                           "com.zorvane.samples.Primes", "1000"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "primes below 1000: 168")) << r.out;
    // One literal for three lines, so they must follow each other directly and in this order.
    EXPECT_TRUE(contains(r.out, "ourIsJava9orNewer=1\nourIsJava12orNewer=1\nourIsIbm=0\n")) << r.out;

    std::string log = agentLog(dir.path);
    const std::string rule39(39, '-');
    const std::string rule34(34, '-');
    EXPECT_TRUE(inOrder(log, {"probeSystemClassPath: " + programsClassPath(), "probeBootClassPath: " + boot,
                              rule39, "Dumping all system properties via JVMTI", rule39, rule34, "Jar file"}));

    // The dump opens with a 39-dash line, which is not equal to the 34-dash rule and so does not
    // end the section. A substring search would stop there, since 34 dashes are contained in 39.
    std::vector<std::string> dump = linesBetween(log, "Dumping all system properties via JVMTI", rule34);
    // Must be fatal: front() and erase() below need a non-empty list.
    ASSERT_GT(dump.size(), 10u) << log;
    EXPECT_EQ(dump.front(), rule39);
    // The rule has to go before the next checks: '-' sorts after the blanks that start each
    // property line, and the rule is not indented.
    dump.erase(dump.begin());
    EXPECT_TRUE(std::is_sorted(dump.begin(), dump.end())) << log;
    // rfind with position 0 tries only the start of the line, which makes it a prefix test.
    for (const std::string& line : dump) EXPECT_EQ(line.rfind("  ", 0), 0u) << line;
    // Ties the test to a Java 17 runtime.
    EXPECT_NE(std::find(dump.begin(), dump.end(), "  java.vm.specification.version=17"), dump.end()) << log;
}

TEST(StartupSwitchesJvm, CoreInitGetsTheOptionTriggersFollowedByTheTriggersFile) {
    TempDir dir;
    std::string trace = dir / "trace.txt";
    std::string triggers = dir / "triggers.txt";
    writeText(triggers, "FileListener x\n  CaptureMemorySnapshot\n");
    RunResult r = runJava({agentArg(baseOptions(dir) + ",periodicmem=60,usedmem=70,periodicperf=5,triggers=" +
                                    triggers),
                           "-Dzorvane.runtime.trace=" + trace, "-cp", programsClassPath(),
                           "com.zorvane.samples.Primes", "100"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    std::string calls = readText(trace);
    // Only the first traced call is examined. Without a newline, find gives npos and the whole
    // text is taken.
    std::string init = calls.substr(0, calls.find('\n'));
    // Each '|' stands where the trigger text has a line end. periodicmem=60 becomes the 60s timer,
    // usedmem=70 the heap threshold and periodicperf=5 the 5s timer; the two lines of the triggers
    // file come last.
    EXPECT_TRUE(contains(init, " 3600 true [TimerListener delay=60s|  CaptureMemorySnapshot|"
                               "HeapMemoryUsageListener usageThresholdPercent=70 minimumTimeToActivateMs=0 "
                               "maxTriggerCount=1|  CaptureMemorySnapshot|"
                               "TimerListener delay=5s|  CapturePerformanceSnapshot|"
                               "FileListener x|  CaptureMemorySnapshot|]"))
        << init;
}

// The capability step under the options that change it, as the Java runtime
// reads the two words afterwards.
struct CapabilityCase {
    // Becomes the suffix of the test's name, so it must be unique in the table and hold only
    // characters that gtest accepts there.
    const char* name;
    const char* options;
    const char* capabilities;
    const char* status;
    const char* logLine;  // nullptr: none expected
    const char* absent;   // a line that must not be logged, or nullptr
};

class CapabilityStep : public ::testing::TestWithParam<CapabilityCase> {};

TEST_P(CapabilityStep, WordsAndLogLinesFollowTheOptions) {
    const CapabilityCase& c = GetParam();
    TempDir dir;
    RunResult r = runJava({agentArg(baseOptions(dir) + "," + c.options), "-cp", programsClassPath(),
                           "com.zorvane.testprogs.CallbackCheck"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    // The newline closes the value: without it an expected 0x400 would also match a printed
    // 0x40040.
    EXPECT_TRUE(contains(r.out, std::string("capabilities=") + c.capabilities + "\n")) << r.out;
    EXPECT_TRUE(contains(r.out, std::string("status=") + c.status + "\n")) << r.out;
    std::string log = agentLog(dir.path);
    if (c.logLine != nullptr) EXPECT_TRUE(contains(log, c.logLine)) << log;
    if (c.absent != nullptr) EXPECT_FALSE(contains(log, c.absent)) << log;
}

// The two localVariables rows expect the same words and differ only in the log line, whereas
// exceptions=disable and exceptions=off differ in the capabilities word and in whether a line is
// logged.
INSTANTIATE_TEST_SUITE_P(
    Table, CapabilityStep,
    ::testing::Values(
        CapabilityCase{"withDebugger", "withdebugger", "0x48040", "0x10600",
                       "can_suspend: optional capability is not available; is_debugger=1", nullptr},
        CapabilityCase{"exceptionsDisabled", "exceptions=disable", "0x64040", "0x10200",
                       "can_generate_exception_events: explicitly disabled with a startup option", nullptr},
        CapabilityCase{"exceptionsOff", "exceptions=off", "0x40040", "0x10200", nullptr,
                       "can_generate_exception_events: "},
        CapabilityCase{"noHeapSampling", "disable_heap_sampling", "0x140", "0x10600", nullptr,
                       "heap_sampling: will be used instead of BCI"},
        CapabilityCase{"localVariablesByDefault", "quiet", "0x40040", "0x10600",
                       "can_access_local_variables: disabled by default - specify startup option "
                       "\"_with_local_vars\" to override",
                       nullptr},
        CapabilityCase{"localVariablesOnRequest", "_with_local_vars", "0x40040", "0x10600", nullptr,
                       "can_access_local_variables: "},
        CapabilityCase{"noTracingNoDeadlocks", "disabletracing,deadlocks=off,disablestacktelemetry", "0x40000",
                       "0x400", nullptr, nullptr}),
    [](const ::testing::TestParamInfo<CapabilityCase>& info) { return std::string(info.param.name); });

// The allocation recording settings the runtime reads are the options'
// before any recording with stacks started: the defaults, and the given
// values under object counting (which keeps them) and exact stacks.
struct AllocationSettingsCase {
    const char* name;
    const char* options;
    const char* settings;
};

// gtest finds this overload by argument type and prints the row's name in place of the struct's
// raw bytes.
void PrintTo(const AllocationSettingsCase& c, std::ostream* os) { *os << c.name; }

class AllocationSettings : public ::testing::TestWithParam<AllocationSettingsCase> {};

TEST_P(AllocationSettings, StartAtTheOptionsValues) {
    const AllocationSettingsCase& c = GetParam();
    TempDir dir;
    // An empty option string adds no comma, so the defaults row starts with exactly the base
    // options.
    const std::string options = std::string(c.options).empty() ? "" : std::string(",") + c.options;
    RunResult r = runJava({agentArg(baseOptions(dir) + options), "-cp", programsClassPath(),
                           "com.zorvane.testprogs.CallbackCheck"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, std::string("allocation.settings=") + c.settings + "\n")) << r.out;
}

// The expected text is the alloceach value, then the allocsizelimit value:
// alloceach=7,allocsizelimit=50 must read "7 50". Turning heap sampling off leaves the defaults at
// "10 4096".
INSTANTIATE_TEST_SUITE_P(
    Table, AllocationSettings,
    ::testing::Values(AllocationSettingsCase{"defaults", "", "10 4096"},
                      AllocationSettingsCase{"defaultsWithoutHeapSampling", "disable_heap_sampling", "10 4096"},
                      AllocationSettingsCase{"objectCounting", "alloc_object_counting,alloceach=3,allocsizelimit=100",
                                             "3 100"},
                      AllocationSettingsCase{"exactStacks", "alloceach=7,allocsizelimit=50", "7 50"}),
    [](const ::testing::TestParamInfo<AllocationSettingsCase>& info) { return std::string(info.param.name); });
