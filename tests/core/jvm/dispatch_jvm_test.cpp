// The dispatch, utility, reflection and process-exit natives of Callback in
// a real JVM under -Xcheck:jni, driven by a Java program that checks each
// answer against what Java knows; the answers that only the outside can
// check (the pid in the log file's name, the host name) are compared here.

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <regex>

#include "JvmRunner.h"

using namespace zortest;

namespace {

// Gives the name of the last .log file that readdir returns, so the directory should hold a single
// one. With none the result is empty, and the regex match in the test then fails.
std::string logFileName(const std::string& dir) {
    std::string found;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".log") == 0) found = name;
        }
        closedir(d);
    }
    return found;
}

// The key must follow a newline, so a key on the very first line gives "<missing>" unless the
// caller puts a newline in front, as the pid lookup below does. The 1 added to the key's length
// steps over that newline.
std::string valueAfter(const std::string& text, const std::string& key) {
    size_t at = text.find("\n" + key);
    if (at == std::string::npos) return "<missing>";
    at += key.size() + 1;
    return text.substr(at, text.find('\n', at) - at);
}

}  // namespace

TEST(DispatchJvm, EveryNativeAnswersAsJavaExpectsUnderCheckJni) {
    TempDir dir;
    std::string options = "_no_java_version_check,logdir=" + dir.path + ",tmpdir=" + dir.path +
                          ",_socket_timeout_ms=1234,_no_http,telemetryperiod=250";
    RunResult r = run({javaExe(), "-Xcheck:jni", agentArg(options), "-cp", programsClassPath(),
                       "com.zorvane.testprogs.DispatchCheck"},
                      {}, kHungSeconds);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "\nchecks done\n")) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "\nfailed=0\n")) << r.out;
    EXPECT_FALSE(contains(r.out + r.err, "WARNING")) << r.out << r.err;

    std::string pid = valueAfter("\n" + r.out, "pid=");
    std::smatch m;
    std::string name = logFileName(dir.path);
    // The greedy .* runs to the last hyphen, so hyphens earlier in the name do no harm. The match
    // is asserted because m[1] is read next.
    ASSERT_TRUE(std::regex_match(name, m, std::regex(".*-([0-9]+)\\.log"))) << name;
    EXPECT_EQ(pid, m[1].str()) << "d_getPid is the pid in the log file's name";
    // HOST_NAME_MAX does not count the terminating zero, hence the extra byte.
    char host[HOST_NAME_MAX + 1] = {0};
    gethostname(host, sizeof host);
    EXPECT_EQ(valueAfter(r.out, "host="), std::string(host));

    std::string log = agentLog(dir.path);
    // The agent logs its file name with symbolic links resolved, so the expected line needs the
    // resolved path as well.
    char resolved[PATH_MAX];
    ASSERT_NE(realpath(agentPath().c_str(), resolved), nullptr);
    // The driver provokes these warnings and the error on purpose, so this log is not searched for
    // the absence of "error". Each line is looked up by itself; their order is not checked. The
    // first one ends in a two-byte UTF-8 character, which shows that text beyond ASCII reaches the
    // environment intact.
    for (const std::string& line : {
             std::string("z_setenv: ZOR_DISPATCH_TEST=v1 \xc3\xbc\n"),
             std::string("warning: getBcAgentLibraryDirs: unexpected file name: ") + resolved + "\n",
             std::string("warning: JAVA_TOOL_OPTIONS will not be set: agent directories were not specified and "
                         "could not be obtained\n"),
             std::string("GetExitCodeProcess failed\n"),
             std::string("Telemetry charts cleared\n"),
             std::string("error: exception caught at CoreNatives:44"),
         }) {
        EXPECT_TRUE(contains(log, line)) << line << "\n" << log;
    }
}

TEST(DispatchJvm, NoJvmtiGcOptionTurnsTheCollectionOff) {
    TempDir dir;
    RunResult r = run({javaExe(), agentArg("_no_java_version_check,logdir=" + dir.path + ",tmpdir=" + dir.path +
                                           ",_no_jvmti_gc"),
                       "-cp", programsClassPath(), "com.zorvane.testprogs.DispatchCheck", "gc"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    // The whole output is compared, so one extra line on stdout fails the test.
    EXPECT_EQ(r.out, "forceGarbageCollectionJvmti=false\n");
}
