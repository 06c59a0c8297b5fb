// The agent as a guest in someone else's JVM: its idle threads wait where
// the JVM's exit does not wait for them, and it enables the costly exception
// events only while a running mode needs them (read from the JVM's own trace
// of its event controller).

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "JvmRunner.h"

using namespace zortest;

namespace {

std::string baseOptions(const TempDir& dir) {
    return "_no_java_version_check,logdir=" + dir.path + ",tmpdir=" + dir.path;
}

// The kernel thread ids of the threads whose name begins with prefix (the
// JVM names its native threads after the Java threads, cut to 15 bytes).
std::set<std::string> threadIdsNamed(pid_t pid, const std::string& prefix) {
    std::set<std::string> ids;
    std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    if (DIR* d = opendir(tasks.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string id = e->d_name;
            if (id == "." || id == "..") continue;
            if (readText(tasks + "/" + id + "/comm").rfind(prefix, 0) == 0) ids.insert(id);
        }
        closedir(d);
    }
    return ids;
}

// The JVM's trace of what its agents switch on and off ("[ALL] # user
// enabled event Exception").
const char* const kEventTrace = "-XX:TraceJVMTI=ec";
const std::string kExceptionEnabled = "# user enabled event Exception\n";
const std::string kCatchEnabled = "# user enabled event ExceptionCatch\n";

}  // namespace

// The system call a thread waits in ("running" while it runs).
std::string waitingIn(pid_t pid, const std::string& id) {
    std::string call = readText("/proc/" + std::to_string(pid) + "/task/" + id + "/syscall");
    return call.substr(0, call.find_first_of(" \n"));
}

// Between their rounds of work the agent threads wait on a JVMTI raw monitor
// (a futex wait, counted by HotSpot as blocked), never in a timed sleep in
// native code: at exit HotSpot waits up to 300 ms for threads in native code.
TEST(ProductionJvm, IdleAgentThreadsWaitOnAMonitorNotInASleep) {
    TempDir dir;
    Child target({javaExe(), agentArg(baseOptions(dir)), "-cp", programsClassPath(), "com.zorvane.testprogs.Waiter",
                  dir / "stop"},
                 {}, {"ZOR_STARTUP_OPTIONS_PRE", "ZOR_STARTUP_OPTIONS_POST", "JAVA_TOOL_OPTIONS"});
    ASSERT_TRUE(target.waitForOutput("ready ", 60)) << target.result.err;
    std::set<std::string> agentThreads;
    for (int i = 0; i < 50 && agentThreads.empty(); ++i) {
        agentThreads = threadIdsNamed(target.pid, "ZORAgent-");
        if (agentThreads.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_FALSE(agentThreads.empty());
    const std::string futex = "202";
    for (const std::string& id : agentThreads) {
        std::string call = waitingIn(target.pid, id);
        for (int i = 0; i < 100 && call != futex; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            call = waitingIn(target.pid, id);
        }
        EXPECT_EQ(call, futex) << "thread " << id << " (35 and 230 are the sleeps)";
    }
    writeText(dir / "stop", "");
    RunResult end = target.wait(60);
    ASSERT_EQ(end.exitCode, 0) << end.out << end.err;
    EXPECT_TRUE(contains(agentLog(dir.path), "vmDeath: OK"));
}

struct EventCase {
    const char* name;
    const char* options;
    bool exceptionEvents;
};

class ExceptionEventsAtStart : public ::testing::TestWithParam<EventCase> {};

// Exception telemetry runs from the start unless an option stops it; the
// events follow it, whether the capability is kept (exceptions=off) or not.
TEST_P(ExceptionEventsAtStart, EnabledOnlyWhileExceptionTelemetryRuns) {
    const EventCase& c = GetParam();
    TempDir dir;
    std::string options = baseOptions(dir) + (std::string(c.options).empty() ? "" : std::string(",") + c.options);
    RunResult r = run({javaExe(), kEventTrace, agentArg(options), "-cp", programsClassPath(),
                       "com.zorvane.samples.Primes", "1000"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::string trace = r.out + r.err;
    ASSERT_TRUE(contains(trace, "# user enabled event ThreadStart\n")) << trace.substr(0, 4000);
    EXPECT_EQ(contains(trace, kExceptionEnabled), c.exceptionEvents);
    EXPECT_EQ(contains(trace, kCatchEnabled), c.exceptionEvents);
}

INSTANTIATE_TEST_SUITE_P(Table, ExceptionEventsAtStart,
                         ::testing::Values(EventCase{"telemetryByDefault", "", true},
                                           EventCase{"telemetryOn", "exceptions=on", true},
                                           EventCase{"telemetryOff", "exceptions=off", false},
                                           EventCase{"disabled", "exceptions=disable", false},
                                           EventCase{"disableall", "disableall", false}),
                         [](const ::testing::TestParamInfo<EventCase>& info) { return std::string(info.param.name); });
