// The agent attached to a running JVM (jcmd JVMTI.agent_load): the attach
// phases, a second attach, and an attach whose runtime refuses to start,
// after which nothing of the agent may stay bound in the JVM.

#include <gtest/gtest.h>

#include <memory>
#include <regex>

#include "JvmRunner.h"

using namespace zortest;

namespace {

std::string directories(const TempDir& dir);

// A running Waiter program to attach to.
class Target {
  public:
    // The log and archive directories reach the agent through
    // ZOR_STARTUP_OPTIONS_POST.
    Target(const TempDir& dir, const std::vector<std::string>& jvmArgs = {}, const std::string& moreOptions = "")
        : stop(dir / "stop") {
        std::vector<std::string> argv{javaExe()};
        argv.insert(argv.end(), jvmArgs.begin(), jvmArgs.end());
        argv.insert(argv.end(), {"-cp", programsClassPath(), "com.zorvane.testprogs.Waiter", stop});
        child = std::make_unique<Child>(
            argv, std::map<std::string, std::string>{{"ZOR_STARTUP_OPTIONS_POST", directories(dir) + moreOptions}},
            std::vector<std::string>{"JAVA_TOOL_OPTIONS", "ZOR_STARTUP_OPTIONS_PRE"});
        // The JVM has finished its start-up once the program's rounds run.
        if (!waitForWaiterRounds(*child, 1)) throw std::runtime_error("target did not start");
    }
    // Asks the program to finish and returns what it printed.
    RunResult finish() {
        writeText(stop, "");
        return child->wait(kHungSeconds);
    }
    std::string pid() const { return std::to_string(child->pid); }

    std::string stop;
    std::unique_ptr<Child> child;
};

std::string directories(const TempDir& dir) { return "logdir=" + dir.path + ",tmpdir=" + dir.path; }

// jcmd cuts an option string at its first "=" unless it is quoted inside:
// '"<options>"' reaches the agent whole, without the quotes.
RunResult attach(const Target& target, const std::string& options) {
    return run(jcmd(target.pid(), {"JVMTI.agent_load", agentPath(), "\"" + options + "\""}));
}

const std::string kOptions = "_no_java_version_check";

std::vector<std::string> logFiles(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".log") == 0) names.push_back(name);
        }
        closedir(d);
    }
    return names;
}

}  // namespace

TEST(AttachJvm, AttachRunsThePhasesAndASecondAttachFindsTheAgent) {
    TempDir dir;
    Target target(dir, {"-Xcheck:jni"});
    RunResult first = attach(target, kOptions);
    EXPECT_EQ(first.exitCode, 0) << first.out << first.err;
    EXPECT_TRUE(contains(first.out, "return code: 0")) << first.out;
    // The log options of a later attach are not applied: the log stays in
    // its file (united_log would move it to a numbered one).
    RunResult second = attach(target, kOptions + ",united_log");
    EXPECT_EQ(second.exitCode, 0) << second.out << second.err;
    EXPECT_TRUE(contains(second.out, "return code: 0")) << second.out;
    RunResult end = target.finish();
    EXPECT_EQ(end.exitCode, 0) << end.out << end.err;

    std::string log = agentLog(dir.path);
    EXPECT_TRUE(inOrder(log, {"Agent_OnAttach: orig_options=" + kOptions + "\n", "  full_options=" + kOptions + "," + directories(dir) + "\n",
                              "jvmtiVersion: ", "phase: 4",
                              "Jar file created: ", "on_attach: 1", "on_attach: 2", "agentStart: OK",
                              "agentInit: OK", "on_attach: 3", "on_attach: 4", "on_attach: 5", "on_attach: 6",
                              "onStartProfiling: done", "on_attach: OK", "Agent_OnAttach: orig_options=" + kOptions + ",united_log\n",
                              "Agent already loaded", "vmDeath: OK"}))
        << log;
    EXPECT_EQ(logFiles(dir.path).size(), 1u);
    EXPECT_FALSE(contains(log, "Retransform early class")) << "not when attaching";
    EXPECT_FALSE(contains(end.out + end.err, "WARNING")) << end.out << end.err;
    // The start-up word of this JVM (0x40040) with the attach bit 0x400;
    // in the live phase HotSpot offers no exception events (0x4000).
    EXPECT_TRUE(contains(log, "can_generate_exception_events: optional capability is not available")) << log;
    EXPECT_TRUE(contains(end.out, "capabilities=0x44440\n")) << end.out;
    EXPECT_TRUE(contains(end.out, "status=0x10600\n")) << end.out;
}

// Every live thread is registered by the attach, and the JNI references
// that the thread walk hands out are given back as it goes.
TEST(AttachJvm, AttachIntoManyThreadsUnderCheckJni) {
    TempDir dir;
    Target target(dir, {"-Xcheck:jni", "-Dzorvane.test.sleepers=300"});
    RunResult r = attach(target, kOptions);
    EXPECT_TRUE(contains(r.out, "return code: 0")) << r.out << r.err;
    RunResult end = target.finish();
    EXPECT_EQ(end.exitCode, 0) << end.out << end.err;
    EXPECT_FALSE(contains(end.out + end.err, "WARNING")) << end.out << end.err;
    EXPECT_TRUE(inOrder(agentLog(dir.path), {"on_attach: 5", "on_attach: 6", "on_attach: OK"}));
}

TEST(AttachJvm, DetectorThreadRunsAfterAttach) {
    TempDir dir;
    Target target(dir);
    ASSERT_TRUE(contains(attach(target, kOptions).out, "return code: 0"));
    RunResult threads = run(jcmd(target.pid(), {"Thread.print"}));
    EXPECT_TRUE(contains(threads.out, "\"ZORAgent-OomeSnapshotDetector\" #")) << threads.out;
    EXPECT_TRUE(std::regex_search(threads.out, std::regex("\"ZORAgent-OomeSnapshotDetector\" #[0-9]+ daemon prio=10 ")))
        << threads.out;
    EXPECT_EQ(target.finish().exitCode, 0);
}

TEST(AttachJvm, RefusedRuntimeReturns10AndLeavesNothingBound) {
    TempDir dir;
    // Threads start all the time: thread events reach the agent while the
    // refused attach takes its environments down.
    Target target(dir, {"-Dzorvane.runtime.refuseInit=true", "-Dzorvane.test.threadStorm=true"});
    RunResult r = attach(target, kOptions);
    EXPECT_TRUE(contains(r.out, "return code: 10")) << r.out << r.err;
    // The program goes on starting threads and throwing exceptions: no
    // callback of the agent is left to see them.
    EXPECT_TRUE(waitForWaiterRounds(*target.child, 3)) << target.child->result.out << target.child->result.err;
    RunResult end = target.finish();
    EXPECT_EQ(end.exitCode, 0) << end.out << end.err;
    EXPECT_TRUE(contains(end.out, "status call: java.lang.UnsatisfiedLinkError")) << end.out;
    std::string log = agentLog(dir.path);
    EXPECT_TRUE(inOrder(log, {"on_attach: 2", "agentStart: OK", "error: agentInit: Core.init() returned false"}))
        << log;
    EXPECT_FALSE(contains(log, "on_attach: 3")) << log;
    EXPECT_FALSE(contains(log, "vmDeath")) << log;
}

TEST(AttachJvm, AttachAfterAFailedOneStartsTheAgentWithOneDatabase) {
    TempDir dir;
    Target target(dir, {"-Dzorvane.runtime.refuseInit=true"});
    EXPECT_TRUE(contains(attach(target, kOptions).out, "return code: 10"));
    writeText(target.stop + ".accept", "");
    ASSERT_TRUE(target.child->waitForOutput("accepting", kHungSeconds));
    RunResult second = attach(target, kOptions);
    EXPECT_TRUE(contains(second.out, "return code: 0")) << second.out;
    RunResult end = target.finish();
    EXPECT_EQ(end.exitCode, 0) << end.out << end.err;
    EXPECT_TRUE(contains(end.out, "status=0x10600\n")) << end.out;
    std::string log = agentLog(dir.path);
    EXPECT_TRUE(inOrder(log, {"error: agentInit: Core.init() returned false", "on_attach: OK", "vmDeath: OK"}))
        << log;
    size_t first = log.find("session_id: ");
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find("session_id: ", first + 1), std::string::npos) << "one database for the process";
}

// The options of an attach that follows a failed one are read afresh: what
// the parse appends (here the trigger text) is not there twice.
TEST(AttachJvm, AttachAfterAFailedOneReadsTheOptionsOnce) {
    TempDir dir;
    std::string trace = dir / "trace.txt";
    Target target(dir, {"-Dzorvane.runtime.refuseInit=true", "-Dzorvane.runtime.trace=" + trace},
                  ",periodicmem=60");
    EXPECT_TRUE(contains(attach(target, kOptions).out, "return code: 10"));
    writeText(target.stop + ".accept", "");
    ASSERT_TRUE(target.child->waitForOutput("accepting", kHungSeconds));
    EXPECT_TRUE(contains(attach(target, kOptions).out, "return code: 0"));
    EXPECT_EQ(target.finish().exitCode, 0);
    std::string calls = readText(trace);
    std::string second = calls.substr(calls.find('\n') + 1);
    ASSERT_EQ(second.rfind("init ", 0), 0u) << calls;
    second = second.substr(0, second.find('\n'));
    EXPECT_TRUE(contains(second, " [TimerListener delay=60s|  CaptureMemorySnapshot|]")) << second;
}

// A JVMTI error during the start-up is a fatal error: logged, the attach
// fails with the fatal path's code 1, and the program runs on without the
// agent.
TEST(AttachJvm, FatalErrorDuringStartUpFailsTheAttachWithCode1) {
    TempDir dir;
    Target target(dir, {}, ",probeclasspath=" + (dir / "missing.jar"));
    RunResult r = attach(target, kOptions);
    EXPECT_TRUE(contains(r.out, "return code: 1\n")) << r.out << r.err;
    RunResult end = target.finish();
    EXPECT_EQ(end.exitCode, 0) << end.out << end.err;
    EXPECT_TRUE(contains(end.out, "status call: java.lang.UnsatisfiedLinkError") ||
                contains(end.out, "status call: no runtime class"))
        << end.out;
    std::string log = agentLog(dir.path);
    EXPECT_TRUE(inOrder(log, {"error at JavaGlobals:91: ERROR: JVMTI error ", " at JvmtiAgent:1351",
                              "error: exception caught at JvmtiAgent:1290"}))
        << log;
    EXPECT_FALSE(contains(log, "on_attach: 1")) << log;
}

TEST(AttachJvm, HelpOnAttachReturns3) {
    TempDir dir;
    Target target(dir);
    RunResult r = attach(target, "help");
    EXPECT_TRUE(contains(r.out, "return code: 3")) << r.out << r.err;
    RunResult end = target.finish();
    EXPECT_EQ(end.exitCode, 0) << end.out << end.err;
}

struct RefusedOptions {
    const char* name;
    const char* options;  // refused with code 3
    const char* text;     // the refusal in the log
};

class AttachAfterRefusedOptions : public ::testing::TestWithParam<RefusedOptions> {};

// A refused attach leaves nothing of its options behind: a clean attach that
// follows starts from the defaults, with the mode words as before.
TEST_P(AttachAfterRefusedOptions, CleanAttachStartsFromTheDefaults) {
    const RefusedOptions& c = GetParam();
    TempDir dir;
    Target target(dir);
    RunResult refused = attach(target, kOptions + "," + c.options);
    EXPECT_TRUE(contains(refused.out, "return code: 3")) << refused.out << refused.err;
    RunResult clean = attach(target, kOptions);
    EXPECT_TRUE(contains(clean.out, "return code: 0")) << clean.out << clean.err;
    RunResult end = target.finish();
    EXPECT_EQ(end.exitCode, 0) << end.out << end.err;
    // Attach mode; exception events are not available to an attached agent.
    EXPECT_TRUE(contains(end.out, "capabilities=0x44440\nstatus=0x10600\n")) << end.out;
    std::string log = agentLog(dir.path);
    EXPECT_TRUE(inOrder(log, {std::string("Cannot start: invalid option: ") + c.text, "on_attach: OK"})) << log;
    EXPECT_EQ(log.find("Cannot start", log.find("on_attach: 1")), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Table, AttachAfterRefusedOptions,
    ::testing::Values(RefusedOptions{"combination", "tracing,sampling",
                                     "'tracing' cannot be used in combination with 'sampling'"},
                      RefusedOptions{"disablingThenUnknown", "disableall,frobnicate", "frobnicate"},
                      RefusedOptions{"valuesThenInvalid", "probe_on=com.acme.Probe,monitors,alloceach=x",
                                     "'alloceach' value is invalid (must be a number >= 0)"}),
    [](const ::testing::TestParamInfo<RefusedOptions>& info) { return std::string(info.param.name); });

// The JDK's Attach API hands the option string over whole ("=" and all); a
// refusal comes back as the agent's result.
TEST(AttachJvm, AttachApiLoadsTheAgentWithItsOptions) {
    TempDir dir;
    Target target(dir);
    auto attachWith = [&](const std::string& options) {
        return run({javaExe(), attachTimeoutProperty(), "-cp", programsClassPath(), "com.zorvane.testprogs.AttachWith",
                    target.pid(), agentPath(), options});
    };
    RunResult refused = attachWith(kOptions + ",frobnicate");
    EXPECT_EQ(refused.out, "refused: 3\n") << refused.out << refused.err;
    RunResult loaded = attachWith(kOptions + ",telemetry_point_limit=7,deadthreadlimit=9");
    EXPECT_EQ(loaded.out, "loaded\n") << loaded.out << loaded.err;
    EXPECT_EQ(target.finish().exitCode, 0);
    std::string log = agentLog(dir.path);
    EXPECT_TRUE(inOrder(log, {"Cannot start: invalid option: frobnicate",
                              "Agent_OnAttach: orig_options=" + kOptions +
                                  ",telemetry_point_limit=7,deadthreadlimit=9",
                              "on_attach: OK", "vmDeath: OK"}))
        << log;
}
