// Chaining into child JVMs: the library installed as <base>/64/libbrindlecot.so
// hands a child JVM the environment that loads it again, and the child's own
// agent log shows it loaded with the same options.

#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>

#include "JvmRunner.h"

using namespace zortest;

namespace {

// The search text gets a newline in front so that a key on the first line matches too. The index
// found there is already the key's index in text: with "a=1" and "b=2" on two lines, "b=" is found
// at 4 and its value starts at 6. A last line without a newline is read to its end.
std::string valueAfter(const std::string& text, const std::string& key) {
    size_t at = ("\n" + text).find("\n" + key);
    if (at == std::string::npos) return "<missing>";
    at += key.size();
    return text.substr(at, text.find('\n', at) - at);
}

struct ChainCase {
    const char* name;
    const char* moreOptions;  // appended to the options of the parent
    const char* tokenTail;    // how they stand in the child's token
};

class ChainingJvm : public ::testing::TestWithParam<ChainCase> {};

}  // namespace

TEST_P(ChainingJvm, AChildJvmStartedWithThePairsLoadsTheAgentWithTheSameOptions) {
    const ChainCase& c = GetParam();
    TempDir dir;
    std::string base = dir / "agent";
    ASSERT_EQ(std::system(("mkdir -p '" + base + "/32' '" + base + "/64' && cp '" + agentPath() + "' '" + base +
                           "/64/libbrindlecot.so'")
                              .c_str()),
              0);
    std::string logs = dir / "logs";
    mkdir(logs.c_str(), 0700);
    std::string common = "_no_java_version_check,logdir=" + logs + ",tmpdir=" + dir.path;
    std::string options = common + c.moreOptions;
    // The double quotes make the JVM read the option as one word. A double quote inside it has to
    // leave that quoting: q"u'ote becomes q, a closing quote, '"' in single quotes, a reopening
    // quote and u'ote, whose single quote is plain text between double quotes.
    std::string token = "\"-agentlib:brindlecot=" + common + c.tokenTail + "\"";
    // Both variables are already set for the parent, so the checks below can tell whether the old
    // values survive next to the added ones.
    RunResult r = run({javaExe(), "-agentpath:" + base + "/64/libbrindlecot.so=" + options, "-cp",
                       programsClassPath(), "com.zorvane.testprogs.ChainingCheck", javaExe(), programsClassPath(),
                       dir / "child.txt"},
                      {{"JAVA_TOOL_OPTIONS", "-Dzor.chain.marker=1"}, {"LD_LIBRARY_PATH", "/nonexistent/zor-lib"}}, kHungSeconds);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    // The pairs hold the agent's own directories without the old library path; the parent's log
    // below shows the old path appended after them.
    EXPECT_EQ(valueAfter(r.out, "pairs="),
              "LD_LIBRARY_PATH|" + base + "/32:" + base + "/64|JAVA_TOOL_OPTIONS|" + token);
    EXPECT_EQ(valueAfter(r.out, "with="), token + " -Dzor.chain.marker=1");
    EXPECT_EQ(valueAfter(r.out, "without="), "-Dzor.chain.marker=1");
    EXPECT_EQ(valueAfter(r.out, "child_exit="), "0") << readText(dir / "child.txt");
    std::string childPid = valueAfter(r.out, "child_pid=");

    std::string childLog;
    std::string parentLog;
    if (DIR* d = opendir(logs.c_str())) {
        // Parent and child share logdir, so the child's pid at the end of the name tells their
        // logs apart. The hyphen before it keeps pid 123 from matching a file of pid 4123.
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            // The length is tested first because size() - 4 would wrap around for "." and "..".
            if (name.size() < 5 || name.compare(name.size() - 4, 4, ".log") != 0) continue;
            (contains(name, "-" + childPid + ".log") ? childLog : parentLog) = readText(logs + "/" + name);
        }
        closedir(d);
    }
    // The child logs the options without the token's extra quoting, so the comparison is with the
    // parent's plain string.
    EXPECT_TRUE(inOrder(childLog, {"Agent_OnLoad: orig_options=" + options + "\n", "vmInit: OK", "vmDeath: OK"}))
        << childLog << readText(dir / "child.txt");
    EXPECT_TRUE(contains(readText(dir / "child.txt"), "primes below 100")) << readText(dir / "child.txt");
    EXPECT_TRUE(inOrder(parentLog, {"getBcAgentLibraryDirs: result=" + base + "/32:" + base + "/64\n",
                                    "LD_LIBRARY_PATH old value: /nonexistent/zor-lib\n",
                                    "z_setenv: LD_LIBRARY_PATH=" + base + "/32:" + base + "/64:/nonexistent/zor-lib\n",
                                    "z_setenv: JAVA_TOOL_OPTIONS=" + token + " -Dzor.chain.marker=1\n",
                                    "z_setenv: JAVA_TOOL_OPTIONS=-Dzor.chain.marker=1\n"}));
}

// A double quote in the options (a session name) must not make every child
// JVM fail on its JAVA_TOOL_OPTIONS: the child reads the same options.
INSTANTIATE_TEST_SUITE_P(Table, ChainingJvm,
                         ::testing::Values(ChainCase{"plainOptions", "", ""},
                                           ChainCase{"quotesInTheSessionName", ",sessionname=q\"u'ote",
                                                     ",sessionname=q\"'\"'\"u'ote"}),
                         [](const ::testing::TestParamInfo<ChainCase>& info) { return std::string(info.param.name); });
