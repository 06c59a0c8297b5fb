// The recording storm at small scale (com.zorvane.testprogs.RecordingStorm):
// worker threads that end and are replaced, classes defined by throwaway
// loaders and as hidden classes, and three threads switching every
// recording mode at random every few milliseconds with table streams and
// performance and memory snapshots in between, for a few seconds; once with
// the agent loaded at launch and once attached to the running program (so
// that the retransformation of the classes loaded before the attach meets
// the other switches). The JVM must end by itself with exit code 0, the
// program must find no fault (every stream's integrity checks clean) and the
// agent must log no error. A JVM that does not end within its limit froze:
// its threads are dumped into the failure and it is killed. No figure of time
// is judged.
#include <gtest/gtest.h>

#include "JvmRunner.h"

namespace zortest {
namespace {

constexpr int kLimitSeconds = 300;

struct StormCase {
    const char* name;
    bool attach;
};

void PrintTo(const StormCase& c, std::ostream* os) { *os << c.name; }

class Storm : public ::testing::TestWithParam<StormCase> {};

TEST_P(Storm, EndsNormallyWithCleanStreams) {
    const StormCase& c = GetParam();
    TempDir dir;
    const std::string options = "_no_java_version_check,logdir=" + dir.path + ",tmpdir=" + dir.path;
    std::vector<std::string> argv = {javaExe(), "-Xmx512m", kAddOpens, "-XX:CompileCommand=quiet",
                                     "-XX:CompileCommand=dontinline,com/zorvane/testprogs/RecordingStorm.pause"};
    if (!c.attach) argv.push_back(agentArg(options));
    argv.insert(argv.end(), {"-cp", programsClassPath(), "com.zorvane.testprogs.RecordingStorm", "4", "12", "3",
                             dir.path, "20260127"});
    if (c.attach) argv.push_back("attach");
    Child child(argv, {}, {"ZOR_STARTUP_OPTIONS_PRE", "ZOR_STARTUP_OPTIONS_POST", "JAVA_TOOL_OPTIONS"});
    if (c.attach) {
        ASSERT_TRUE(child.waitForOutput("ready", 120)) << child.result.out << child.result.err;
        const RunResult attached =
            run({jcmdExe(), std::to_string(child.pid), "JVMTI.agent_load", agentPath(), "\"" + options + "\""}, {},
                120);
        ASSERT_TRUE(contains(attached.out, "return code: 0")) << attached.out << attached.err;
    }
    std::string dump;
    const RunResult r = child.wait(kLimitSeconds, [&](pid_t pid) { dump = threadDumpOf(pid); });
    const std::string log = agentLog(dir.path);
    ASSERT_FALSE(r.timedOut) << "the JVM did not end within " << kLimitSeconds << " s\n"
                             << r.out << "\n"
                             << dump << "\n--- agent log (end) ---\n"
                             << log.substr(log.size() > 20000 ? log.size() - 20000 : 0);
    const auto facts = factsOf(r.out);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "\ndone\n")) << r.out << r.err;
    EXPECT_EQ(fact(facts, "storm.faults"), "0") << r.out;
    EXPECT_EQ(fact(facts, "storm.integrity"), "0") << r.out;
    EXPECT_EQ(fact(facts, "storm.streams"), "3") << r.out;
    // The storm did storm: workers came and went, classes were defined,
    // tables were read.
    EXPECT_GT(number(facts, "storm.workers"), 12) << r.out;
    EXPECT_GT(number(facts, "storm.hidden"), 0) << r.out;
    EXPECT_GE(number(facts, "storm.tables"), 3) << r.out;
    EXPECT_FALSE(contains(log, "error at ")) << log.substr(0, 4000);
    EXPECT_FALSE(contains(log, "exception caught")) << log.substr(0, 4000);
    if (c.attach) EXPECT_TRUE(contains(log, "Agent_OnAttach")) << log.substr(0, 2000);
}

INSTANTIATE_TEST_SUITE_P(Loads, Storm,
                         ::testing::Values(StormCase{"AtLaunch", false}, StormCase{"Attached", true}),
                         [](const ::testing::TestParamInfo<StormCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zortest
