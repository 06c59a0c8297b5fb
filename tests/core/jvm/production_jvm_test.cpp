// The agent as a guest in someone else's JVM: its idle threads wait where
// the JVM's exit does not wait for them, and it enables the costly exception
// events only while a running mode needs them (read from the JVM's own trace
// of its event controller).

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <regex>
#include <set>

#include "JvmRunner.h"
#include "resources/RuntimeResources.h"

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
    ASSERT_TRUE(target.waitForOutput("ready ", kHungSeconds)) << target.result.err;
    // However slowly a loaded machine runs them, the threads wait in a futex
    // between their rounds: each is looked at up to 500 times until it is
    // seen there.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kHungSeconds);
    std::set<std::string> agentThreads;
    while ((agentThreads = threadIdsNamed(target.pid, "ZORAgent-")).empty() &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_FALSE(agentThreads.empty());
    const std::string futex = "202";
    for (const std::string& id : agentThreads) {
        std::string call = waitingIn(target.pid, id);
        for (int look = 0; look < 500 && call != futex; ++look) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            call = waitingIn(target.pid, id);
        }
        EXPECT_EQ(call, futex) << "thread " << id << " (35 and 230 are the sleeps)";
    }
    writeText(dir / "stop", "");
    RunResult end = target.wait(kHungSeconds);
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

// Starts that used to die, hang or take gigabytes, as a careless or hostile
// user can bring them about.
struct StartFault {
    const char* name;
    std::string options;  // after the directories; "{dir}" stands for the test directory
    int exitCode;
    std::vector<std::string> logTexts;  // in this order in the agent log
    std::string initText;                // in the runtime's init call ("" none)
    bool fifoAtArchivePath = false;
};

class StartFaults : public ::testing::TestWithParam<StartFault> {};

TEST_P(StartFaults, StartEndsAsItShould) {
    const StartFault& c = GetParam();
    TempDir dir;
    auto expand = [&](const std::string& text) {
        return std::regex_replace(
            std::regex_replace(std::regex_replace(text, std::regex("\\{dir\\}"), dir.path), std::regex("\\{uid\\}"),
                               std::to_string(geteuid())),
            std::regex("\\{digest\\}"), AgentJarFile::digest);
    };
    std::string options = expand(c.options);
    std::vector<std::string> logTexts;
    for (const std::string& text : c.logTexts) logTexts.push_back(expand(text));
    if (c.fifoAtArchivePath) {
        const std::string userDir = dir / ("zorvane-" + std::to_string(geteuid()));
        const std::string jarDir = userDir + "/" + AgentJarFile::digest;
        ASSERT_EQ(mkdir(userDir.c_str(), 0700), 0);
        ASSERT_EQ(mkdir(jarDir.c_str(), 0700), 0);
        ASSERT_EQ(mkfifo((jarDir + "/zor203104091517.jar").c_str(), 0600), 0);
    }
    std::string trace = dir / "trace.txt";
    RunResult r = run({javaExe(), agentArg(baseOptions(dir) + (options.empty() ? "" : "," + options)),
                       "-Dzorvane.runtime.trace=" + trace, "-cp", programsClassPath(), "com.zorvane.samples.Primes",
                       "1000"},
                      {}, kHungSeconds);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
    std::string log = agentLog(dir.path);
    EXPECT_TRUE(inOrder(log, logTexts)) << log;
    if (c.exitCode == 0) {
        EXPECT_FALSE(contains(log, "error")) << log;
    }
    if (!c.initText.empty()) {
        EXPECT_TRUE(contains(readText(trace), c.initText)) << readText(trace);
    }
    // The telemetry ring follows the records, not the limit.
    EXPECT_LT(r.maxRssKb, 1024L * 1024L) << "kB";
}

INSTANTIATE_TEST_SUITE_P(
    Table, StartFaults,
    ::testing::Values(
        // Telemetry limits in records: computed in 64 bits, kept in 1..INT32_MAX.
        StartFault{"telemetryLimitBeyond32Bits", "telemetryperiod=1,telemetrylimit=3000", 0, {"vmInit: OK"},
                   " 0 2147483647 true ["},
        StartFault{"telemetryLimitBelowOneRecord", "telemetryperiod=4000000", 0, {"vmInit: OK"}, " 0 1 true ["},
        StartFault{"telemetryLimitOfYears", "telemetrylimit=10000", 0, {"vmInit: OK"}, " 0 36000000 true ["},
        StartFault{"listenPath", "listen=/etc", 3,
                   {"Cannot start: invalid option: 'listen' is invalid: value is not a valid IP address or host name"},
                   ""},
        StartFault{"idePortBeyond32Bits", "ideport=99999999999", 3,
                   {"Cannot start: invalid option: 'ideport' value is invalid"}, ""},
        StartFault{"missingTmpdir", "tmpdir={dir}/missing", 8,
                   {"Cannot start: failed to create jar file: {dir}/missing/zorvane-{uid}/{digest}/zor203104091517.jar; ",
                    "error: cannot create directory {dir}/missing/zorvane-{uid}: No such file or directory; error "
                    "code: 2"},
                   ""},
        StartFault{"fifoAtArchivePath", "", 0, {"Jar file created: ", "vmInit: OK"}, "", true}),
    [](const ::testing::TestParamInfo<StartFault>& info) { return std::string(info.param.name); });

// Another process holding the machine-wide lock files (the runtime archive's
// and the marker area's) delays a start by the lock's bound, then the agent
// goes on without the locks. The JVM runs in a private mount namespace whose
// lock directory is the test's own, so no other JVM of the machine waits.
TEST(ProductionJvm, LockFilesHeldByAnotherProcessDelayTheStartOnlyByTheirBound) {
    if (run({"/usr/bin/unshare", "-m", "true"}, {}, kHungSeconds).exitCode != 0) {
        GTEST_SKIP() << "no private mount namespace here";
    }
    TempDir dir;
    ASSERT_EQ(mkdir((dir / "mutexes").c_str(), 01777), 0);
    chmod((dir / "mutexes").c_str(), 01777);
    const std::string locks = "/tmp/.zorvane-mutexes";
    std::string java = "'" + javaExe() + "' '" + agentArg(baseOptions(dir)) + "' -cp '" + programsClassPath() +
                       "' com.zorvane.samples.Primes 1000";
    std::string script =
        "set -e\n"
        "mkdir -p -m 1777 " + locks + "\n"
        "mount --bind '" + dir.path + "/mutexes' " + locks + "\n"
        "holders=\n"
        "for name in 'ZORVANE MUTEX6 G' 'ZORVANE MUTEX5 G'; do\n"
        "  (exec 9>\"" + locks + "/$name.lock\"; flock 9; exec sleep 1200) </dev/null >/dev/null 2>&1 &\n"
        "  holders=\"$holders $!\"\n"
        "  while flock -n \"" + locks + "/$name.lock\" true; do sleep 0.05; done\n"
        "done\n"
        "set +e\n" + java + "\n"
        "code=$?\n"
        "kill $holders\n"
        "exit $code\n";
    writeText(dir / "start.sh", script);
    RunResult r = run({"/usr/bin/unshare", "-m", "/bin/sh", dir / "start.sh"}, {}, kHungSeconds);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    std::string log = agentLog(dir.path);
    for (const char* name : {"Global\\ZORVANE MUTEX6 G", "Global\\ZORVANE MUTEX5 G"}) {
        const std::string warning = std::string("warning: mutex \"") + name +
                                    "\" is held by another process; going on without it after 5000 ms";
        EXPECT_TRUE(contains(log, warning)) << log;
        EXPECT_EQ(log.find(warning), log.rfind(warning)) << "one wait per mutex: " << log;
    }
    EXPECT_TRUE(inOrder(log, {"Jar file created: ", "vmInit: OK", "vmDeath: OK"})) << log;
}

// Stopping exception telemetry at run time (the runtime's natives, as the
// user interface calls them) switches the events off; starting it again
// switches them back on.
TEST(ProductionJvm, ExceptionEventsFollowExceptionTelemetryAtRunTime) {
    TempDir dir;
    RunResult r = run({javaExe(), kEventTrace, agentArg(baseOptions(dir)), "-cp", programsClassPath(),
                       "com.zorvane.testprogs.ExceptionTelemetrySwitch"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(inOrder(r.out, {kExceptionEnabled, kCatchEnabled, "stopping\n", "[ALL] # user disabled event Exception\n",
                                "[ALL] # user disabled event ExceptionCatch\n", "starting\n",
                                "[ALL] " + kExceptionEnabled, "[ALL] " + kCatchEnabled, "done\n"}));
}
