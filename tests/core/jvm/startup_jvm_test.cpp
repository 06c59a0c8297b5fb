// The agent loaded at JVM start (-agentpath): the start-up sequence, the
// refusals and their exit codes, option merging, the Callback natives and the
// agent's own thread, in a real JVM.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>

#include "JvmRunner.h"
#include "core/CoreNatives.h"

using namespace zortest;

namespace {

// Options every run carries: the version check of Java 17 off, the log and
// the runtime archive in the test's own directory.
std::string baseOptions(const TempDir& dir) {
    return "_no_java_version_check,logdir=" + dir.path + ",tmpdir=" + dir.path;
}

RunResult runJava(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {}) {
    std::vector<std::string> argv{javaExe()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, env);
}

}  // namespace

TEST(StartupJvm, VersionRunLogsTheWholeStartUpSequence) {
    TempDir dir;
    RunResult r = runJava({agentArg(baseOptions(dir)), "-version"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::string log = agentLog(dir.path);
    EXPECT_TRUE(inOrder(log, {"Agent_OnLoad: orig_options=" + baseOptions(dir), "\n",
                              "  full_options=" + baseOptions(dir), "jvmtiVersion: 3011", "phase: 1",
                              "vendor: ", "version: 17.", "specVersion: 17", "info: ",
                              "heap_sampling: capability is available", "asynchronous sampling: unsupported on win64",
                              "heap_sampling: will be used instead of BCI", "Jar file created: ",
                              "JVMTI 3011", "; [Java 9 or newer]", "agentStart: 1", "agentStart: 2", "agentStart: OK",
                              "vmInit: 1", "vmInit: 2", "agentInit: 1", "AddModuleExports returned 0:",
                              "agentInit: Core loaded", "agentInit: Core.init() called",
                              "Retransform early class: java/io/FileInputStream",
                              "Retransform early class: java/io/FileOutputStream", "agentInit: OK", "vmInit: 3",
                              "onStartProfiling: entering...", "onStartProfiling: done", "vmInit: OK", "vmDeath: 1",
                              "vmDeath: 2", "vmDeath: 3", "vmDeath: 4", "vmDeath: OK"}));
    EXPECT_FALSE(contains(log, "error")) << log;
    EXPECT_FALSE(contains(log, "warning")) << log;
}

struct Refusal {
    const char* name;
    std::string options;           // after the directories
    std::vector<std::string> jvmArgs;
    bool versionCheck;             // leave the version check on
    int exitCode;
    const char* text;              // in the log (or, for help, on stdout)
    bool onStdout;
};

class StartupRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(StartupRefusal, EndsTheJvmWithItsCodeAndText) {
    const Refusal& c = GetParam();
    TempDir dir;
    std::string options = std::string(c.versionCheck ? "" : "_no_java_version_check,") + "logdir=" + dir.path +
                          ",tmpdir=" + dir.path + (c.options.empty() ? "" : "," + c.options);
    if (std::string(c.name) == "unwritableTmpdir") {
        writeText(dir / "plainfile", "x");
        options = "_no_java_version_check,logdir=" + dir.path + ",tmpdir=" + (dir / "plainfile");
    }
    std::vector<std::string> args = c.jvmArgs;
    args.insert(args.begin(), agentArg(options));
    args.push_back("-cp");
    args.push_back(programsClassPath());
    args.push_back("com.zorvane.samples.Primes");
    args.push_back("1000");
    RunResult r = runJava(args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
    if (c.onStdout) {
        EXPECT_TRUE(contains(r.out, c.text)) << r.out;
    } else {
        EXPECT_TRUE(contains(agentLog(dir.path), c.text)) << agentLog(dir.path);
    }
    EXPECT_FALSE(contains(r.out, "primes below")) << "the program must not run";
}

INSTANTIATE_TEST_SUITE_P(
    Table, StartupRefusal,
    ::testing::Values(
        Refusal{"javaNewerThanSupported", "", {}, true, 16,
                "Cannot start: Java version 17.", false},
        Refusal{"help", "help", {}, false, 3,
                "JVMTI agent usage: -agentpath:<path to agent library>=[<option>, ...]", true},
        Refusal{"invalidCombination", "tracing,sampling", {}, false, 3,
                "Cannot start: invalid option: 'tracing' cannot be used in combination with 'sampling'", false},
        Refusal{"unwritableTmpdir", "", {}, false, 8, "Cannot start: failed to create jar file: ", false},
        Refusal{"coreInitRefused", "", {"-Dzorvane.runtime.refuseInit=true"}, false, 20,
                "error: agentInit: Core.init() returned false", false}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

TEST(StartupJvm, UnsupportedJavaTextNamesTheVersionAndTheSwitch) {
    TempDir dir;
    RunResult r = runJava({agentArg("logdir=" + dir.path + ",tmpdir=" + dir.path), "-version"});
    ASSERT_EQ(r.exitCode, 16);
    for (const std::string& where : {r.err, agentLog(dir.path)}) {
        EXPECT_TRUE(contains(where, " is not supported. Please check whether a newer version of Zorvane Java "
                                    "Profiler that supports it exists. You may also disable the version check by "
                                    "specifying the startup option '_no_java_version_check' at your own risk "
                                    "because we do not guarantee it would run trouble free."))
            << where;
    }
}

TEST(StartupJvm, XrunEntryWithoutJvmtiEndsWithCode23) {
    std::string lib = agentPath();
    std::string libDir = lib.substr(0, lib.rfind('/'));
    RunResult r = runJava({"-Djava.library.path=" + libDir, "-Xrunzoragent", "-version"},
                          {{"LD_LIBRARY_PATH", libDir}});
    EXPECT_EQ(r.exitCode, 23) << r.out << r.err;
    EXPECT_TRUE(contains(r.err, "Cannot start: Java 7 or newer is required.")) << r.err;
}

TEST(StartupJvm, EnvironmentOptionsAreMergedAroundTheAgentOptions) {
    TempDir dir;
    RunResult r = runJava({agentArg(",logdir=" + dir.path + ",,"), "-version"},
                          {{"ZOR_STARTUP_OPTIONS_PRE", ",_no_java_version_check"},
                           {"ZOR_STARTUP_OPTIONS_POST", "tmpdir=" + dir.path + ","}});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::string log = agentLog(dir.path);
    EXPECT_TRUE(contains(log, "Agent_OnLoad: orig_options=,logdir=" + dir.path + ",,\n")) << log;
    EXPECT_TRUE(contains(log, "  full_options=_no_java_version_check,,logdir=" + dir.path + ",,,tmpdir=" + dir.path +
                                  "\n"))
        << log;
    EXPECT_TRUE(contains(log, "Jar file created: " + dir.path + "/zorvane-")) << log;
}

// The natives that Callback declares are exactly the registration table, the
// mode words are those of this JVM, a native's refusal raises a
// RuntimeException, and -Xcheck:jni finds nothing.
TEST(StartupJvm, CallbackNativesModeWordsAndDetectorThreadUnderCheckJni) {
    TempDir dir;
    RunResult r = runJava({"-Xcheck:jni", agentArg(baseOptions(dir)), "-cp", programsClassPath(),
                           "com.zorvane.testprogs.CallbackCheck"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    std::string expected;
    for (i32 i = 0; i < CallbackNativesCount; ++i) {
        expected += std::string("native ") + CallbackNativesTable[i].name + " " + CallbackNativesTable[i].signature +
                    "\n";
    }
    std::string declared;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("native ", 0) == 0) declared += line + "\n";
    }
    EXPECT_EQ(declared, expected);
    EXPECT_TRUE(contains(r.out, "natives=97\n"));
    EXPECT_TRUE(contains(r.out, "loader=null\n")) << "Callback comes from the boot class path";
    // 0x140, plus heap sampling (0x40000), which then takes over from
    // allocation instrumentation (0x100 cleared); exception events and
    // can_suspend are available on this JVM.
    EXPECT_TRUE(contains(r.out, "capabilities=0x40040\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "status=0x10600\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "dispatchLong threw java.lang.RuntimeException: unexpected dispatch key 'no_such_key'\n"))
        << r.out;
    EXPECT_FALSE(contains(r.out + r.err, "WARNING")) << r.out << r.err;
    EXPECT_TRUE(contains(agentLog(dir.path), "agentStart: OK"));
}

// The library loaded as a plain JNI library by a JVM that runs without the
// agent, and every Callback native called once as the runtime would: each
// one either does its work or raises "must run with the profiler agent";
// none crashes the JVM, and -Xcheck:jni finds nothing.
TEST(StartupJvm, EveryCallbackNativeWithoutTheAgentWorksOrRefuses) {
    const char* const refused = "java.lang.RuntimeException: must run with the profiler agent";
    // The answer of each native (and of a few dispatch keys and modes).
    const std::map<std::string, std::string> expected = {
        {"addProbePath", refused},
        {"addSnapshotInfo", refused},
        {"advanceGeneration", refused},
        {"callObjectMethod0", "returned 7"},
        {"callObjectMethod1", "returned abcd"},
        {"captureSnapshot", refused},
        {"clearAllocationData", refused},
        {"clearCpuData", refused},
        {"clearEventTables", refused},
        {"clearExceptions", refused},
        {"clearMonitorData", refused},
        {"closeEventTableRow", refused},
        {"correctUptimeMs", "returned true"},
        {"createEventTable", refused},
        {"createEventTableRow", refused},
        {"createMarker", refused},
        {"createObjectMap", refused},
        {"deleteEventTableRow", refused},
        {"deleteObjectMap", refused},
        {"dispatchLong", "returned true"},
        {"dispatchNullable", "returned win64"},
        {"dispatchNullable.d_clear_charts", refused},
        {"dispatchNullable.d_command_line", "returned true"},
        {"excludeThreadFromAsyncSampling", "returned null"},
        {"findLoadedClass", refused},
        {"findPropertyRecordIndex", refused},
        {"findSnapshot", refused},
        {"forceGarbageCollectionJvmti", refused},
        {"getAllocationRecordingSettingsRecordEach", "returned 0"},
        {"getAllocationRecordingSettingsSizeLimit", "returned 0"},
        {"getCapabilities", "returned 0x140"},
        {"getDatabaseStatistics", refused},
        {"getEventTableDescription", refused},
        {"getExitedProcesses", "returned true"},
        {"getFieldId", "returned true"},
        {"getFieldIntValue", "returned 7"},
        {"getFieldLongValue", "returned 8"},
        {"getFieldObjectValue", "returned true"},
        {"getFreePorts", "returned int[0]"},
        {"getFrozenThreadsImpl", "returned int[0]"},
        {"getMethodID", "returned true"},
        {"getNativeAllocationCounterResult", "returned 0"},
        {"getPhase", refused},
        {"getProbes", "returned String[0]"},
        {"getProcessCpuTimeNs", "returned true"},
        {"getProcessID", "returned true"},
        {"getProcessMemoryUsage", "returned true"},
        {"getProcessPhysicalMemoryUsage", "returned true"},
        {"getStatus", "returned 0x10600"},
        {"getStrID", refused},
        {"getTelemetryPeriodMs", "returned 1000"},
        {"getTimeNsForTracing", "returned true"},
        {"getTopEventTableNames", refused},
        {"getTotalCreatedObjectSize", "returned 0"},
        {"getUptimeMs", "returned true"},
        {"isLiveObjectID", refused},
        {"isProbeOn", "returned false"},
        {"message", refused},
        {"messageToLogFile", "returned null"},
        {"messageToStderr", "returned null"},
        {"messageToStdout", "returned null"},
        {"messageToTable", refused},
        {"objectGetID", refused},
        {"objectMapGet", refused},
        {"objectMapPut", refused},
        {"onUncaughtException", "returned null"},
        {"patchTemplateClass", "returned byte[non-empty]"},
        {"registerProbesByBytecode", refused},
        {"registerProbesByName", refused},
        {"registerProcessExitListener", "returned null"},
        {"retransformClassesLoadedBeforeAgentAttached", refused},
        {"setEventTableInt32Column", refused},
        {"setEventTableLongColumn", refused},
        {"setEventTableStringColumn", refused},
        {"setFieldObjectValue", "returned after"},
        {"setMinimumRecordedLastingEventTime", refused},
        {"setProbeActivityModes", refused},
        {"setProperty", refused},
        {"setPropertyByRecordIndex", refused},
        {"shouldSkipThread", "returned false"},
        {"startAllocationRecording", refused},
        {"startCpuProfiling", refused},
        {"startCpuProfiling.tracing", refused},
        {"startExceptionProfiling", refused},
        {"startMonitorProfiling", refused},
        {"startStackTelemetry", refused},
        {"stopAllocationRecording", refused},
        {"stopCpuProfiling", refused},
        {"stopExceptionProfiling", refused},
        {"stopMonitorProfiling", refused},
        {"stopStackTelemetry", refused},
        {"storeTelemetryRecord", refused},
        {"throwException", "java.lang.IllegalStateException: "},
        {"unregisterProbes", refused},
        {"validateMethodPattern", "returned null"},
        {"writeTables", refused},
        {"zorInit0", refused},
        {"zorMethodEntry0", refused},
        {"zorMethodExit0", refused},
        {"zorMethodLine0", refused},
    };
    for (i32 i = 0; i < CallbackNativesCount; ++i) {
        EXPECT_EQ(expected.count(CallbackNativesTable[i].name), 1u) << "no row for " << CallbackNativesTable[i].name;
    }
    TempDir dir;
    std::string build = envOr("ZOR_BINARY_DIR", ZOR_TEST_BINARY_DIR);
    RunResult r = run({javaExe(), "-Xcheck:jni", "-cp", programsClassPath() + ":" + build + "/java/zor-runtime.jar",
                       "com.zorvane.testprogs.WithoutAgent", agentPath(), dir.path},
                      {{"ZORVANE_HOME", dir.path}});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "\nend\n")) << r.out;
    const auto answers = factsOf(r.out);
    for (const auto& [name, answer] : expected) EXPECT_EQ(fact(answers, name), answer) << name;
    EXPECT_TRUE(inOrder(r.out, {"to stdout\nmessageToStdout="}));
    EXPECT_TRUE(contains(r.err, "to stderr\n")) << r.err;
    EXPECT_FALSE(contains(r.err, "WARNING")) << r.err;
    EXPECT_TRUE(contains(agentLog(dir / ".zor/log"), "to the log\n"));
    // Nothing the refused natives were asked to write exists.
    EXPECT_NE(access((dir / "a.snapshot").c_str(), F_OK), 0);
}

// The agent's threads are hidden from Java's thread lists; the JVM's own
// thread dump shows them.
std::string threadDumpUnderAgent(const TempDir& dir, const std::string& options) {
    Child target({javaExe(), agentArg(baseOptions(dir) + options), "-cp", programsClassPath(),
                  "com.zorvane.testprogs.Waiter", dir / "stop"},
                 {}, {"ZOR_STARTUP_OPTIONS_PRE", "ZOR_STARTUP_OPTIONS_POST", "JAVA_TOOL_OPTIONS"});
    if (!target.waitForOutput("ready ", kHungSeconds)) return "target did not start";
    RunResult dump = run(jcmd(std::to_string(target.pid), {"Thread.print"}));
    writeText(dir / "stop", "");
    RunResult end = target.wait(kHungSeconds);
    return dump.out + "\nexit=" + std::to_string(end.exitCode);
}

TEST(StartupJvm, DetectorThreadRunsUnlessDisableOomeDumper) {
    TempDir dir;
    std::string dump = threadDumpUnderAgent(dir, "");
    EXPECT_TRUE(std::regex_search(dump, std::regex("\"ZORAgent-OomeSnapshotDetector\" #[0-9]+ daemon prio=10 ")))
        << dump;
    EXPECT_TRUE(contains(dump, "\nexit=0"));
    TempDir other;
    std::string without = threadDumpUnderAgent(other, ",disableoomedumper");
    EXPECT_TRUE(contains(without, "\"main\"")) << without;
    EXPECT_FALSE(contains(without, "ZORAgent-OomeSnapshotDetector")) << without;
}

TEST(StartupJvm, ModeWordsFollowTheDisablingOptions) {
    TempDir dir;
    RunResult r = runJava({agentArg(baseOptions(dir) + ",disableall"), "-cp", programsClassPath(),
                           "com.zorvane.testprogs.CallbackCheck"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    // disableall: 0x80140 and the status bits 0x10600 go; exception events
    // are off by option (0x24000); heap sampling stays available.
    EXPECT_TRUE(contains(r.out, "capabilities=0x64000\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "status=0x0\n")) << r.out;
}

struct ExitCase {
    const char* name;
    const char* options;
    const char* captureLine;  // nullptr: no snapshot on exit
};

class SnapshotOnExit : public ::testing::TestWithParam<ExitCase> {};

TEST_P(SnapshotOnExit, VmDeathCallsTheRuntimeWithTheArgumentRule) {
    const ExitCase& c = GetParam();
    TempDir dir;
    std::string trace = dir / "trace.txt";
    std::string options = baseOptions(dir) + (std::string(c.options).empty() ? "" : "," + std::string(c.options));
    RunResult r = runJava({agentArg(options), "-Dzorvane.runtime.trace=" + trace, "-cp", programsClassPath(),
                           "com.zorvane.samples.Primes", "1000"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    std::string calls = readText(trace);
    EXPECT_TRUE(calls.rfind("init ", 0) == 0) << calls;
    std::string tail = calls.substr(calls.find('\n') + 1);
    std::string expected = "runOnJvmExitTriggers\nnotifyBcOnJvmExit\n";
    if (c.captureLine != nullptr) expected += std::string(c.captureLine) + "\n";
    EXPECT_EQ(tail, expected);
}

INSTANTIATE_TEST_SUITE_P(Table, SnapshotOnExit,
                         ::testing::Values(ExitCase{"noOption", "", nullptr},
                                           ExitCase{"snapshot", "onexit=snapshot", "captureSnapshotOnExit 0"},
                                           ExitCase{"memory", "onexit=memory", "captureSnapshotOnExit 1"},
                                           ExitCase{"monitors", "monitors", "captureSnapshotOnExit 0"},
                                           ExitCase{"sampling", "sampling", "captureSnapshotOnExit 0"},
                                           ExitCase{"exactAllocations", "alloceach=5", "captureSnapshotOnExit 1"},
                                           ExitCase{"sampledAllocations", "allocsampled", "captureSnapshotOnExit 1"},
                                           ExitCase{"objectCounting", "alloc_object_counting",
                                                    "captureSnapshotOnExit 0"}),
                         [](const ::testing::TestParamInfo<ExitCase>& info) { return std::string(info.param.name); });

TEST(StartupJvm, CoreInitReceivesTheSettingsOfTheOptions) {
    TempDir dir;
    std::string trace = dir / "trace.txt";
    RunResult r = runJava({agentArg(baseOptions(dir) + ",port=10001-10010,listen=all,sessionname=Demo,ideport=77,"
                                                       "disableoomedumper,dir=" + (dir / "snaps")),
                           "-Dzorvane.runtime.trace=" + trace, "-cp", programsClassPath(),
                           "com.zorvane.samples.Primes", "100"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    std::string calls = readText(trace);
    EXPECT_TRUE(calls.rfind("init 10001 10010 all Demo {sessionname}-{date} [" + (dir / "snaps") + "] [] 77 ", 0) ==
                0)
        << calls;
    EXPECT_TRUE(contains(calls.substr(0, calls.find('\n')), " 0 3600 false [")) << calls;
}

TEST(StartupJvm, LibraryExportsTheEntryPointsAndAllCallbackNatives) {
    void* lib = dlopen(agentPath().c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    for (const char* entry : {"Agent_OnLoad", "Agent_OnAttach", "Agent_OnUnload", "JVM_OnLoad"}) {
        EXPECT_NE(dlsym(lib, entry), nullptr) << entry;
    }
    std::set<std::string> names;
    for (i32 i = 0; i < CallbackNativesCount; ++i) {
        std::string symbol = std::string("Java_com_zorvane_runtime_Callback_") + CallbackNativesTable[i].name;
        EXPECT_NE(dlsym(lib, symbol.c_str()), nullptr) << symbol;
        names.insert(CallbackNativesTable[i].name);
    }
    EXPECT_EQ(names.size(), 97u);
}

// The README's main command, on the build under test.
TEST(StartupJvm, DemoScriptRunsTheSampleUnderTheAgentAndShowsTheLog) {
    std::string build = envOr("ZOR_BINARY_DIR", ZOR_TEST_BINARY_DIR);
    std::string source = envOr("ZOR_SOURCE_DIR", ZOR_TEST_SOURCE_DIR);
    RunResult r = run({"/bin/bash", source + "/tools/run-demo.sh"},
                      {{"ZOR_DEMO_NO_BUILD", "1"}, {"ZOR_DEMO_BUILD_DIR", build}});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(inOrder(r.out, {"Built " + build + "/libzoragent.so", "primes below 2000000: 148933",
                                "Hottest call paths (CPU time, per thread):\n", "thread \"primes-",
                                " ms  java.lang.Thread.run()", "Primes.isPrime(int)", " ms  <<own>> line ",
                                "All tables and call trees: " + build + "/demo/tables.txt",
                                "Agent log: " + build + "/demo/log/"}))
        << r.out;
    EXPECT_TRUE(contains(agentLog(build + "/demo/log"), "CPU sampling started"));
}
