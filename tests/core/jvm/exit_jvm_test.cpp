// The JVM's exit after heavy recording, in a real JVM: every allocation of
// four busy threads recorded, then the end of main while the JVM hands back
// the tags of 800,000 objects freed at once. Without the agent's preparation
// the exiting thread waits for that batch in a state that holds off the
// safepoint the posting thread then stops for (the CPU sampler asks for one
// every period), and the JVM never exits. And the tags that allocation
// recording keeps at once are bounded: a recorded object beyond the bound is
// counted and logged, not tagged.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <regex>

#include "JvmRunner.h"

using namespace zortest;

namespace {

struct ExitCase {
    const char* name;
    std::string mode;     // the allocation mode the program starts
    std::string options;  // more agent options
    int threads;
    int milliseconds;
    int kept;
    long minDropped;  // the fewest drops the summary must count; -1: not judged
};

void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.name; }

// A hung JVM ends the test here; a healthy run takes a few seconds.
constexpr int kHangSeconds = 150;

class HeavyRecordingExit : public ::testing::TestWithParam<ExitCase> {};

TEST_P(HeavyRecordingExit, TheJvmExitsAndDropsAreCountedAndLogged) {
    const ExitCase& c = GetParam();
    TempDir dir;
    ASSERT_EQ(mkdir((dir / "snapshots").c_str(), 0700), 0);
    std::string options = "_no_java_version_check,logdir=" + dir.path + ",tmpdir=" + dir.path +
                          ",dir=" + (dir / "snapshots") + (c.options.empty() ? "" : "," + c.options);
    std::vector<std::string> argv{javaExe(),       "-Xmx512m",
                                  agentArg(options), "-cp",
                                  programsClassPath(), "com.zorvane.testprogs.HeavyRecording",
                                  c.mode,          std::to_string(c.threads),
                                  std::to_string(c.milliseconds), std::to_string(c.kept)};
    Child child(argv, {}, {"ZOR_STARTUP_OPTIONS_PRE", "ZOR_STARTUP_OPTIONS_POST", "JAVA_TOOL_OPTIONS"});
    RunResult r = child.wait(kHangSeconds);
    const auto reaped = std::chrono::steady_clock::now();
    std::string log = agentLog(dir.path);
    ASSERT_FALSE(r.timedOut) << "the JVM did not exit\n" << r.out << r.err << log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    auto facts = factsOf(r.out);
    EXPECT_EQ(fact(facts, "start"), "null");
    EXPECT_EQ(fact(facts, "kept"), std::to_string(c.kept));
    const double exitMs =
        (std::chrono::duration_cast<std::chrono::nanoseconds>(reaped.time_since_epoch()).count() -
         number(facts, "main.end.ns")) / 1e6;
    std::printf("[ %s ] %s allocations, %.0f per second; the JVM exited %.0f ms after the end of main\n", c.name,
                fact(facts, "allocations").c_str(), number(facts, "allocations.per.second"), exitMs);

    EXPECT_TRUE(inOrder(log, {"ObjectFree events switched off for the JVM's exit after ", "vmDeath: 1",
                              "Snapshot on exit written: ", "vmDeath: OK"}))
        << log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
    EXPECT_FALSE(contains(log, "exception caught")) << log.substr(0, 3000);
    EXPECT_FALSE(contains(log, "while still busy")) << log.substr(0, 3000);

    std::smatch m;
    const bool summary = std::regex_search(
        log, m, std::regex("Allocation recording: ([0-9]+) recorded objects got no allocation record \\(at most ([0-9]+) tagged at once\\)"));
    if (c.minDropped < 0) return;
    ASSERT_TRUE(summary) << log.substr(0, 3000);
    EXPECT_GE(std::stol(m[1]), c.minDropped);
    const std::string bound = m[2];
    EXPECT_TRUE(contains(log, "warning: allocation recording: " + bound + " recorded objects are tagged, the most at "
                              "once; until some of them are freed, further recorded objects are counted but get no "
                              "allocation record (no allocation site in memory snapshots)"))
        << log.substr(0, 3000);
}

INSTANTIATE_TEST_SUITE_P(
    Table, HeavyRecordingExit,
    ::testing::Values(
        // Sampled stacks: the sampler asks for a safepoint every period.
        ExitCase{"sampledStacks", "0x2002", "", 4, 2000, 800000, -1},
        // Exact stacks while CPU sampling runs.
        ExitCase{"exactStacksWithSampling", "2", "sampling", 4, 2000, 800000, -1},
        // At most 10,000 tagged at once: the kept objects beyond are counted.
        ExitCase{"tagBound", "0x2002", "_max_tagged_objects=10000", 2, 500, 50000, 40000}),
    [](const ::testing::TestParamInfo<ExitCase>& info) { return std::string(info.param.name); });

}  // namespace
