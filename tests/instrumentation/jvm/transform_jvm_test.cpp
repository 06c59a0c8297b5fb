// Real programs under the agent with the class-file load hook on and no pass
// changing classes: javac over JDK sources and the linking of every class of
// two real libraries give the output of runs without the agent, under
// -Xverify:all, and every class the hook saw has its line in the log.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "TransformJvmSupport.h"

namespace zortest {
namespace {

const std::vector<std::string> kJvmChecks = {"-Xverify:all", "-Xshare:off"};

// A program started without the agent options of the environment
// (shellPrefix: run in a shell after it, e.g. a cd).
std::unique_ptr<Child> startWithoutAgentEnvironment(const std::vector<std::string>& argv,
                                                    const std::string& shellPrefix = "") {
    return std::make_unique<Child>(argv, std::map<std::string, std::string>{},
                                   std::vector<std::string>{"ZOR_STARTUP_OPTIONS_PRE", "ZOR_STARTUP_OPTIONS_POST",
                                                            "JAVA_TOOL_OPTIONS"},
                                   shellPrefix);
}

// LinkAll over commons-lang3 and guava with the JVM checks and options.
std::unique_ptr<Child> startLinkAll(const std::vector<std::string>& checks, const std::vector<std::string>& jvmOptions) {
    std::vector<std::string> argv = {javaExe()};
    argv.insert(argv.end(), checks.begin(), checks.end());
    argv.insert(argv.end(), jvmOptions.begin(), jvmOptions.end());
    for (const std::string& a : {std::string("-cp"), programsClassPath(), std::string("com.zorvane.testprogs.LinkAll"),
                                 debianJar("commons-lang3.jar"), debianJar("guava.jar")}) {
        argv.push_back(a);
    }
    return startWithoutAgentEnvironment(argv);
}
// No pass changes a class: the built-in probes are disabled.
const char* const kNoPassOptions = "debug=bci,probe_disable=com.zorvane.probes.builtin.*";

// Checks the agent's log of a run: no exception caught anywhere, and every
// class that -Xlog:class+load reports has its line.
void checkAgentLog(const std::string& log, const std::string& classLoadLog, size_t atLeast) {
    ASSERT_FALSE(log.empty());
    EXPECT_FALSE(contains(log, "exception caught")) << log.substr(0, 4000);
    EXPECT_FALSE(contains(log, "error at ")) << log.substr(0, 4000);
    const std::vector<std::string> loaded = loadedClasses(classLoadLog);
    EXPECT_GE(loaded.size(), atLeast);
    const std::vector<std::string> missing = classesWithoutTheirLine(log, loaded);
    EXPECT_TRUE(missing.empty()) << "classes without their line:\n" << joined(missing);
    EXPECT_TRUE(contains(log, "total classes: processed=1000 instrumented="));
}

TEST(TransformJvm, JavacOverJdkSourcesCompilesTheSame) {
    TempDir dir;
    // java/time and java/util without its concurrent, zip, jar and spi
    // packages: about 300 files of the JDK's own sources.
    const std::string src = dir / "src";
    const std::string unzip = "unzip -q '" + javaHome() + "/lib/src.zip' 'java.base/java/time/*' 'java.base/java/util/*' " +
                              "-x 'java.base/java/util/concurrent/*' 'java.base/java/util/zip/*' " +
                              "'java.base/java/util/jar/*' 'java.base/java/util/spi/*' -d '" + src + "'";
    const int unpacked = std::system(unzip.c_str());
    ASSERT_EQ(unpacked, 0);
    ASSERT_EQ(std::system(("cd '" + src + "' && find . -name '*.java' > '" + dir.path + "/files'").c_str()), 0);
    const std::string files = readText(dir / "files");
    const size_t count = static_cast<size_t>(std::count(files.begin(), files.end(), '\n'));
    EXPECT_GE(count, 250u);

    auto javac = [&](const std::string& out, const std::vector<std::string>& jvmOptions) {
        std::vector<std::string> argv = {javacExe()};
        for (const auto& o : kJvmChecks) argv.push_back("-J" + o);
        for (const auto& o : jvmOptions) argv.push_back("-J" + o);
        for (const char* a : {"-implicit:none", "-nowarn", "-XDignore.symbol.file", "-encoding", "UTF-8"}) argv.push_back(a);
        argv.push_back("--patch-module");
        argv.push_back("java.base=" + src + "/java.base");
        argv.push_back("-d");
        argv.push_back(out);
        argv.push_back("@" + dir.path + "/files");
        return startWithoutAgentEnvironment(argv, "cd '" + src + "' &&");
    };
    ASSERT_EQ(std::system(("mkdir -p '" + dir.path + "/plain' '" + dir.path + "/agent' '" + dir.path + "/log'").c_str()), 0);
    auto plain = javac(dir / "plain", {});
    auto agent = javac(dir / "agent", {agentArg(agentOptions(dir / "log", kNoPassOptions)),
                                       "-Xlog:class+load=info:file=" + dir.path + "/classload.txt"});
    const RunResult p = plain->wait(kHungSeconds);
    const RunResult a = agent->wait(kHungSeconds);
    ASSERT_EQ(p.exitCode, 0) << p.err;
    ASSERT_EQ(a.exitCode, 0) << a.err;
    EXPECT_EQ(a.out, p.out);
    EXPECT_EQ(a.err, p.err);
    EXPECT_EQ(std::system(("diff -r '" + dir.path + "/plain' '" + dir.path + "/agent' > /dev/null").c_str()), 0);
    checkAgentLog(agentLog(dir / "log"), dir / "classload.txt", 1500);
}

TEST(TransformJvm, LinkingEveryClassOfTwoLibrariesGivesTheSameOutput) {
    TempDir dir;
    auto plain = startLinkAll(kJvmChecks, {});
    auto agent = startLinkAll(kJvmChecks, {agentArg(agentOptions(dir.path, kNoPassOptions)),
                                           "-Xlog:class+load=info:file=" + dir.path + "/classload.txt"});
    const RunResult p = plain->wait(kHungSeconds);
    const RunResult a = agent->wait(kHungSeconds);
    ASSERT_EQ(p.exitCode, 0) << p.err;
    ASSERT_EQ(a.exitCode, 0) << a.err;
    EXPECT_TRUE(contains(p.out, "linked="));
    EXPECT_TRUE(a.out == p.out) << "outputs differ";
    EXPECT_EQ(a.err, p.err);
    checkAgentLog(agentLog(dir.path), dir / "classload.txt", 2000);
}

// javac over a real tree of JDK sources and the linking of two real
// libraries, each under one recording mode that rewrites classes, with
// -Xverify:all -Xcheck:jni: the output of a run without the agent, no
// verification error, no exception in the agent, no JNI warning.
struct ModeCase {
    const char* name;
    const char* options;
    const char* started;
};

void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

class RecordingModes : public ::testing::TestWithParam<ModeCase> {};

void expectQuietAgent(const std::string& log, const char* started) {
    EXPECT_TRUE(contains(log, started)) << log.substr(0, 3000);
    EXPECT_FALSE(contains(log, "exception caught")) << log.substr(0, 4000);
    EXPECT_FALSE(contains(log, "error at ")) << log.substr(0, 4000);
    EXPECT_TRUE(contains(log, "total classes: processed=1000 instrumented=")) << log.substr(0, 3000);
}

TEST_P(RecordingModes, JavacCompilesTheSame) {
    const ModeCase& c = GetParam();
    TempDir dir;
    const std::string src = dir / "src";
    ASSERT_EQ(std::system(("unzip -q '" + javaHome() + "/lib/src.zip' 'java.base/java/time/zone/*' -d '" + src + "'").c_str()), 0);
    ASSERT_EQ(std::system(("cd '" + src + "' && find . -name '*.java' > '" + dir.path + "/files'").c_str()), 0);
    ASSERT_EQ(std::system(("mkdir -p '" + dir.path + "/plain' '" + dir.path + "/agent' '" + dir.path + "/log'").c_str()), 0);
    auto javac = [&](const std::string& out, const std::vector<std::string>& jvmOptions) {
        std::vector<std::string> argv = {javacExe()};
        for (const char* o : {"-Xverify:all", "-Xshare:off", "-Xcheck:jni"}) argv.push_back(std::string("-J") + o);
        for (const auto& o : jvmOptions) argv.push_back("-J" + o);
        for (const char* a : {"-implicit:none", "-nowarn", "-XDignore.symbol.file", "-encoding", "UTF-8"}) argv.push_back(a);
        for (const std::string& a : {std::string("--patch-module"), "java.base=" + src + "/java.base", std::string("-d"), out,
                                     "@" + dir.path + "/files"}) {
            argv.push_back(a);
        }
        return startWithoutAgentEnvironment(argv, "cd '" + src + "' &&");
    };
    auto plain = javac(dir / "plain", {});
    auto agent = javac(dir / "agent", {agentArg(agentOptions(dir / "log", c.options))});
    const RunResult p = plain->wait(kHungSeconds);
    const RunResult a = agent->wait(kHungSeconds);
    ASSERT_EQ(p.exitCode, 0) << p.err;
    ASSERT_EQ(a.exitCode, 0) << a.err;
    EXPECT_EQ(a.out, p.out);
    EXPECT_EQ(a.err, p.err);
    EXPECT_FALSE(contains(a.out + a.err, "WARNING"));
    EXPECT_EQ(std::system(("diff -r '" + dir.path + "/plain' '" + dir.path + "/agent' > /dev/null").c_str()), 0);
    expectQuietAgent(agentLog(dir / "log"), c.started);
}

TEST_P(RecordingModes, LinkingTwoLibrariesGivesTheSameOutput) {
    const ModeCase& c = GetParam();
    TempDir dir;
    const std::vector<std::string> checks = {"-Xverify:all", "-Xshare:off", "-Xcheck:jni"};
    auto plain = startLinkAll(checks, {});
    auto agent = startLinkAll(checks, {agentArg(agentOptions(dir.path, c.options))});
    const RunResult p = plain->wait(kHungSeconds);
    const RunResult a = agent->wait(kHungSeconds);
    ASSERT_EQ(p.exitCode, 0) << p.err;
    ASSERT_EQ(a.exitCode, 0) << a.err;
    EXPECT_TRUE(a.out == p.out) << "outputs differ";
    EXPECT_EQ(a.err, p.err);
    expectQuietAgent(agentLog(dir.path), c.started);
}

INSTANTIATE_TEST_SUITE_P(Modes, RecordingModes,
                         ::testing::Values(ModeCase{"Tracing", "tracing", "CPU tracing started"},
                                           ModeCase{"CallCounting", "call_counting", "Call counting started"},
                                           ModeCase{"ExactStacks", "alloceach=1,disable_heap_sampling",
                                                    "Allocation recording started (exact stacks)"},
                                           ModeCase{"ObjectCounting", "alloc_object_counting,disable_heap_sampling",
                                                    "Allocation recording started (object counting)"}),
                         [](const ::testing::TestParamInfo<ModeCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zortest
