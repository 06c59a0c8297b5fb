// Monitor profiling and exception telemetry in a JVM started with the agent
// (exception events need -agentpath: JDK 17 refuses their capability on
// attach): the collectors under load while the tables are streamed and
// cleared, the clearing as the stream shows it, and the option that starts
// monitor profiling. The programs print "key=value" facts.

#include <gtest/gtest.h>

#include "JvmRunner.h"

using namespace zortest;

namespace {

RunResult runCollectors(const TempDir& dir, const std::string& more, const std::vector<std::string>& program,
                        const std::vector<std::string>& jvmArgs = {}) {
    std::vector<std::string> argv{javaExe(), "-Xcheck:jni", kAddOpens,
                                  agentArg("_no_java_version_check,logdir=" + dir.path + ",tmpdir=" + dir.path +
                                           (more.empty() ? "" : "," + more))};
    argv.insert(argv.end(), jvmArgs.begin(), jvmArgs.end());
    argv.push_back("-cp");
    argv.push_back(programsClassPath());
    argv.insert(argv.end(), program.begin(), program.end());
    return run(argv, {}, kHungSeconds);
}

void expectClean(const RunResult& r, const TempDir& dir) {
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "\ndone\n")) << r.out;
    EXPECT_FALSE(contains(r.out + r.err, "WARNING")) << r.err;
    const std::string log = agentLog(dir.path);
    EXPECT_FALSE(contains(log, "error")) << log;
}

}  // namespace

// 16 threads throw, catch and block while another thread streams the tables
// in a loop: the counts in the stream add up to the throws.
TEST(CollectorsProcess, CountsInTheStreamAddUpToTheThrows) {
    TempDir dir;
    RunResult r = runCollectors(dir, "monitors", {"com.zorvane.testprogs.CollectorStress", "stream", "16", "2000"});
    expectClean(r, dir);
    const auto f = factsOf(r.out);
    EXPECT_EQ(fact(f, "stress.counted"), fact(f, "stress.throws"));
    EXPECT_EQ(fact(f, "stress.throws"), "32000");
    // The workers wait for the reads at seven points of their work: seven
    // reads at least fall between the throws (an eighth only if the machine
    // lets the reader finish one before the workers finish theirs).
    EXPECT_GE(number(f, "stress.reads"), 7) << "the workers keep pace with the reads";
    EXPECT_EQ(fact(f, "stress.problems"), "0");
    EXPECT_GT(number(f, "stress.monitorRecords"), 0);
}

// The same with the exception, monitor and allocation data cleared in the
// streaming loop.
TEST(CollectorsProcess, ClearsWhileRecordingAndStreaming) {
    TempDir dir;
    RunResult r = runCollectors(dir, "monitors", {"com.zorvane.testprogs.CollectorStress", "clear", "16", "2000"});
    expectClean(r, dir);
    const auto f = factsOf(r.out);
    EXPECT_EQ(fact(f, "stress.problems"), "0");
    EXPECT_LE(number(f, "stress.counted"), 32000);
    const std::string log = agentLog(dir.path);
    for (const char* m : {"Exceptions cleared", "Monitor data cleared", "Allocation data cleared"}) {
        EXPECT_TRUE(contains(log, m)) << m;
    }
}

// After the clearings the next stream announces each cleared table with a
// new stamp of its table_generation record and carries none of its older
// records.
TEST(CollectorsProcess, ClearingAnnouncedInTheStream) {
    TempDir dir;
    RunResult r = runCollectors(dir, "monitors", {"com.zorvane.testprogs.CollectorStress", "clearing"});
    expectClean(r, dir);
    const auto f = factsOf(r.out);
    EXPECT_GT(number(f, "clearing.exceptionsBefore"), 0);
    EXPECT_GT(number(f, "clearing.monitorsBefore"), 0);
    for (const char* table : {"4", "10", "14"}) {
        EXPECT_EQ(fact(f, std::string("clearing.announced.") + table), "new") << table;
        EXPECT_EQ(fact(f, std::string("clearing.older.") + table), "0") << table;
    }
    EXPECT_EQ(fact(f, "clearing.left.14"), "0");
}

// The count of the safepoints of one kind in a -Xlog:safepoint file.
int safepointsOf(const std::string& log, const std::string& kind) {
    int n = 0;
    for (size_t at = log.find("Safepoint \"" + kind + "\""); at != std::string::npos;
         at = log.find("Safepoint \"" + kind + "\"", at + 1)) {
        n++;
    }
    return n;
}

// The option "monitors" starts monitor profiling during VMInit; at VMDeath
// the runtime captures a (CPU) snapshot because it runs. The start clears
// monitor data that does not exist yet without a walk over the heap.
TEST(CollectorsProcess, MonitorsOption) {
    TempDir without;
    TempDir dir;
    const std::string trace = dir / "trace.txt";
    std::string safepoints[2];
    for (int monitors = 0; monitors < 2; monitors++) {
        const std::string log = dir / ("safepoints" + std::to_string(monitors) + ".txt");
        RunResult r = runCollectors(monitors ? dir : without, monitors ? "monitors" : "", {"com.zorvane.testprogs.MonitorScenes"},
                                    {"-Dzorvane.runtime.trace=" + (monitors ? trace : without / "trace.txt"),
                                     "-Xlog:safepoint:file=" + log});
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_TRUE(contains(r.out, "scenes done"));
        safepoints[monitors] = readText(log);
    }
    EXPECT_TRUE(inOrder(agentLog(dir.path), {"onStartProfiling: will start monitor profiling...",
                                             "Monitor profiling started\n", "onStartProfiling: done"}));
    EXPECT_TRUE(contains(readText(trace), "notifyBcOnJvmExit\ncaptureSnapshotOnExit 0\n")) << readText(trace);
    EXPECT_EQ(safepointsOf(safepoints[1], "HeapIterateOperation"), safepointsOf(safepoints[0], "HeapIterateOperation"));
    EXPECT_EQ(safepointsOf(safepoints[0], "GetObjectMonitorUsage"), 0);
    EXPECT_GE(safepointsOf(safepoints[1], "GetObjectMonitorUsage"), 50) << "one per contended enter";
}
