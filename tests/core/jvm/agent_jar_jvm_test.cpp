// The runtime archive in a real start: written once, reused while identical,
// rewritten when it differs, kept in a private per-user directory, never
// taken through a symbolic link or from another user, and a short write is a
// failed start.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>

#include "JvmRunner.h"

using namespace zortest;

namespace {

std::string builtJar() { return readText(envOr("ZOR_BINARY_DIR", ZOR_TEST_BINARY_DIR) + "/java/zor-runtime.jar"); }

std::string jarDir(const TempDir& dir) { return dir.path + "/zorvane-" + std::to_string(geteuid()); }
std::string jarPath(const TempDir& dir) { return jarDir(dir) + "/zor203104091517.jar"; }

RunResult start(const TempDir& dir, const std::string& logDir, const std::string& shellPrefix = "") {
    return run({javaExe(), agentArg("_no_java_version_check,logdir=" + logDir + ",tmpdir=" + dir.path), "-cp",
                programsClassPath(), "com.zorvane.samples.Primes", "1000"},
               {}, 120, shellPrefix);
}

struct Change {
    const char* name;
    std::function<void(const TempDir&)> apply;
    const char* logged;  // what the second start logs about the file
};

class AgentJarChange : public ::testing::TestWithParam<Change> {};

}  // namespace

TEST(AgentJarJvm, WrittenOnceIntoAPrivateDirectoryThenReused) {
    TempDir dir;
    TempDir logs1, logs2;
    RunResult first = start(dir, logs1.path);
    ASSERT_EQ(first.exitCode, 0) << first.err;
    EXPECT_TRUE(contains(agentLog(logs1.path), "Jar file created: " + jarPath(dir))) << agentLog(logs1.path);
    EXPECT_EQ(readText(jarPath(dir)), builtJar());
    struct stat st;
    ASSERT_EQ(lstat(jarDir(dir).c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, geteuid());

    RunResult second = start(dir, logs2.path);
    ASSERT_EQ(second.exitCode, 0) << second.err;
    EXPECT_TRUE(contains(agentLog(logs2.path), "Reusing existing jar file: " + jarPath(dir)));
    EXPECT_FALSE(contains(agentLog(logs2.path), "Jar file created"));
}

TEST_P(AgentJarChange, SecondStartRewritesTheJar) {
    const Change& c = GetParam();
    TempDir dir;
    TempDir logs1, logs2;
    ASSERT_EQ(start(dir, logs1.path).exitCode, 0);
    c.apply(dir);
    RunResult second = start(dir, logs2.path);
    ASSERT_EQ(second.exitCode, 0) << second.err;
    std::string log = agentLog(logs2.path);
    if (c.logged != nullptr) EXPECT_TRUE(contains(log, std::string(c.logged) + jarPath(dir))) << log;
    EXPECT_TRUE(contains(log, "Jar file created: " + jarPath(dir))) << log;
    struct stat st;
    ASSERT_EQ(lstat(jarPath(dir).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << "a regular file replaces whatever stood there";
    EXPECT_EQ(readText(jarPath(dir)), builtJar());
}

INSTANTIATE_TEST_SUITE_P(
    Table, AgentJarChange,
    ::testing::Values(
        Change{"oneByteShorter",
               [](const TempDir& d) {
                   std::string jar = readText(jarPath(d));
                   writeText(jarPath(d), jar.substr(0, jar.size() - 1));
               },
               "Jar file exists but has wrong size or content: "},
        Change{"oneByteChanged",
               [](const TempDir& d) {
                   std::string jar = readText(jarPath(d));
                   jar[jar.size() / 2] ^= 0x5A;
                   writeText(jarPath(d), jar);
               },
               "Jar file exists but has wrong size or content: "},
        Change{"symlinkPlanted",
               [](const TempDir& d) {
                   // A link to a file with the very same bytes is still not used.
                   std::string elsewhere = d / "planted.jar";
                   writeText(elsewhere, readText(jarPath(d)));
                   unlink(jarPath(d).c_str());
                   ASSERT_EQ(symlink(elsewhere.c_str(), jarPath(d).c_str()), 0);
               },
               nullptr},
        Change{"foreignFile",
               [](const TempDir& d) { ASSERT_EQ(chown(jarPath(d).c_str(), 65534, 65534), 0); }, nullptr}),
    [](const ::testing::TestParamInfo<Change>& info) { return std::string(info.param.name); });

TEST(AgentJarJvm, PlantedLinkTargetIsLeftAlone) {
    TempDir dir;
    TempDir logs1, logs2;
    ASSERT_EQ(start(dir, logs1.path).exitCode, 0);
    std::string elsewhere = dir / "victim.txt";
    writeText(elsewhere, "keep me");
    unlink(jarPath(dir).c_str());
    ASSERT_EQ(symlink(elsewhere.c_str(), jarPath(dir).c_str()), 0);
    ASSERT_EQ(start(dir, logs2.path).exitCode, 0);
    EXPECT_EQ(readText(elsewhere), "keep me");
}

struct Refused {
    const char* name;
    std::function<void(const TempDir&)> prepare;
    const char* shellPrefix;
};

class AgentJarRefused : public ::testing::TestWithParam<Refused> {};

TEST_P(AgentJarRefused, StartFailsWithCode8) {
    const Refused& c = GetParam();
    TempDir dir;
    TempDir logs;
    c.prepare(dir);
    RunResult r = start(dir, logs.path, c.shellPrefix);
    EXPECT_EQ(r.exitCode, 8) << r.out << r.err;
    std::string text = "Cannot start: failed to create jar file: " + jarPath(dir) +
                       "; to set alternate location for the file, use startup option 'tmpdir=<directory>'.";
    EXPECT_TRUE(contains(agentLog(logs.path), text)) << agentLog(logs.path);
    EXPECT_TRUE(contains(r.err, text)) << r.err;
    EXPECT_FALSE(contains(r.out, "primes below"));
}

INSTANTIATE_TEST_SUITE_P(
    Table, AgentJarRefused,
    ::testing::Values(
        Refused{"directoryOfAnotherUser",
                [](const TempDir& d) {
                    ASSERT_EQ(mkdir(jarDir(d).c_str(), 0700), 0);
                    ASSERT_EQ(chown(jarDir(d).c_str(), 65534, 65534), 0);
                },
                ""},
        Refused{"directoryIsASymlink",
                [](const TempDir& d) {
                    ASSERT_EQ(mkdir((d / "real").c_str(), 0700), 0);
                    ASSERT_EQ(symlink((d / "real").c_str(), jarDir(d).c_str()), 0);
                },
                ""},
        // The file size limit lets the first 4 KiB through: a short write.
        Refused{"shortWrite", [](const TempDir&) {}, "trap '' XFSZ; ulimit -f 4;"}),
    [](const ::testing::TestParamInfo<Refused>& info) { return std::string(info.param.name); });

TEST(AgentJarJvm, ShortWriteLeavesNoFileBehind) {
    TempDir dir;
    TempDir logs;
    RunResult r = start(dir, logs.path, "trap '' XFSZ; ulimit -f 4;");
    ASSERT_EQ(r.exitCode, 8) << r.err;
    struct stat st;
    EXPECT_NE(lstat(jarPath(dir).c_str(), &st), 0) << "no jar";
    std::string listing;
    if (DIR* d = opendir(jarDir(dir).c_str())) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] != '.') listing += std::string(e->d_name) + " ";
        }
        closedir(d);
    }
    EXPECT_EQ(listing, "") << "no temporary file";
}

// JVMs that start together serialise on the machine-wide mutex: one writes
// the archive, every other one finds it complete and reuses it.
TEST(AgentJarJvm, JvmsStartingTogetherWriteTheArchiveOnce) {
    TempDir dir;
    constexpr int kJvms = 4;
    std::vector<std::unique_ptr<TempDir>> logs;
    std::vector<std::unique_ptr<Child>> jvms;
    for (int i = 0; i < kJvms; ++i) {
        logs.push_back(std::make_unique<TempDir>());
        jvms.push_back(std::make_unique<Child>(
            std::vector<std::string>{javaExe(),
                                     agentArg("_no_java_version_check,logdir=" + logs.back()->path +
                                              ",tmpdir=" + dir.path),
                                     "-cp", programsClassPath(), "com.zorvane.samples.Primes", "1000"},
            std::map<std::string, std::string>{}));
    }
    int created = 0;
    int reused = 0;
    for (int i = 0; i < kJvms; ++i) {
        RunResult r = jvms[i]->wait(120);
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        std::string log = agentLog(logs[i]->path);
        if (contains(log, "Jar file created: " + jarPath(dir))) ++created;
        if (contains(log, "Reusing existing jar file: " + jarPath(dir))) ++reused;
        EXPECT_FALSE(contains(log, "wrong size or content")) << log;
    }
    EXPECT_EQ(created, 1);
    EXPECT_EQ(reused, kJvms - 1);
    EXPECT_EQ(readText(jarPath(dir)), builtJar());
}
