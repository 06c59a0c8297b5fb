// The runtime archive in a real start: written once, reused while identical,
// rewritten when it differs, kept in a private per-user directory, never
// taken through a symbolic link or from another user (a planted directory
// sends the start to a private directory of its own), and a short write is a
// failed start.

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>

#include "JvmRunner.h"
#include "resources/RuntimeResources.h"

using namespace zortest;

namespace {

// The expected bytes come from the archive in the build directory, read anew at each call, so the
// comparisons below follow whatever was last built.
std::string builtJar() { return readText(envOr("ZOR_BINARY_DIR", ZOR_TEST_BINARY_DIR) + "/java/zor-runtime.jar"); }

// The user's directory, and in it the directory of this library's archive,
// named by the archive's digest.
std::string userDir(const TempDir& dir) { return dir.path + "/zorvane-" + std::to_string(geteuid()); }
// The digest in the path gives archives with different content different directories; the first
// test checks that this constant matches the built file.
std::string jarDir(const TempDir& dir) { return userDir(dir) + "/" + AgentJarFile::digest; }
std::string jarPath(const TempDir& dir) { return jarDir(dir) + "/zor203104091517.jar"; }

// The first 16 hex digits of the SHA-256 of a file, as sha256sum prints them.
std::string sha256Prefix(const std::string& path) {
    // The tool prints the digest first on its line, so the first 16 characters of the output are
    // the prefix.
    RunResult r = run({"/usr/bin/sha256sum", path});
    return r.out.substr(0, 16);
}

// Each start gets its own log directory but may share the tmpdir, so a test can run two starts
// over one archive and still read what each of them logged.
RunResult start(const TempDir& dir, const std::string& logDir, const std::string& shellPrefix = "") {
    return run({javaExe(), agentArg("_no_java_version_check,logdir=" + logDir + ",tmpdir=" + dir.path), "-cp",
                programsClassPath(), "com.zorvane.samples.Primes", "1000"},
               {}, kHungSeconds, shellPrefix);
}

struct Change {
    const char* name;
    // Runs between the two starts, when the first has already put a good archive in place.
    std::function<void(const TempDir&)> apply;
    // Null skips the check for this message; the rewrite itself is still checked.
    const char* logged;  // what the second start logs about the file
};

class AgentJarChange : public ::testing::TestWithParam<Change> {};

}  // namespace

// Two starts over one tmpdir: the first must create the archive with the built content, the second
// must find it and leave it. The logs tell the two apart, because the file looks the same after
// either.
TEST(AgentJarJvm, WrittenOnceIntoAPrivateDirectoryThenReused) {
    TempDir dir;
    TempDir logs1, logs2;
    RunResult first = start(dir, logs1.path);
    ASSERT_EQ(first.exitCode, 0) << first.err;
    EXPECT_TRUE(contains(agentLog(logs1.path), "Jar file created: " + jarPath(dir))) << agentLog(logs1.path);
    EXPECT_EQ(readText(jarPath(dir)), builtJar());
    EXPECT_EQ(AgentJarFile::digest, sha256Prefix(envOr("ZOR_BINARY_DIR", ZOR_TEST_BINARY_DIR) + "/java/zor-runtime.jar"));
    // Both levels are checked, since the per-user directory and the digest directory inside it
    // must each be closed to other users.
    for (const std::string& d : {userDir(dir), jarDir(dir)}) {
        struct stat st;
        // lstat does not follow links, so a link to a proper directory would fail the S_ISDIR
        // check that follows.
        ASSERT_EQ(lstat(d.c_str(), &st), 0) << d;
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << d;
        EXPECT_EQ(st.st_mode & 0777, 0700u) << d;
        EXPECT_EQ(st.st_uid, geteuid()) << d;
    }

    RunResult second = start(dir, logs2.path);
    ASSERT_EQ(second.exitCode, 0) << second.err;
    EXPECT_TRUE(contains(agentLog(logs2.path), "Reusing existing jar file: " + jarPath(dir)));
    // This holds only because the second start logs to a directory of its own; in a shared one the
    // first start's line could be found.
    EXPECT_FALSE(contains(agentLog(logs2.path), "Jar file created"));
}

// A good archive is made, the table entry spoils or replaces it, and the next start has to notice
// and put the built content back. The first start must succeed, as every entry works on the file
// it leaves.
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
    // With stat, a link to an identical file would pass as a regular file; lstat looks at the name
    // itself.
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
                   // What remains is a correct prefix of the archive: n bytes become n - 1, with
                   // no other difference.
                   writeText(jarPath(d), jar.substr(0, jar.size() - 1));
               },
               "Jar file exists but has wrong size or content: "},
        Change{"oneByteChanged",
               [](const TempDir& d) {
                   std::string jar = readText(jarPath(d));
                   // XOR with a non-zero value always changes the byte, and the length stays the
                   // same, so a check of the size alone would miss this.
                   jar[jar.size() / 2] ^= 0x5A;
                   writeText(jarPath(d), jar);
               },
               "Jar file exists but has wrong size or content: "},
        Change{"symlinkPlanted",
               [](const TempDir& d) {
                   // A link to a file with the very same bytes is still not used.
                   std::string elsewhere = d / "planted.jar";
                   writeText(elsewhere, readText(jarPath(d)));
                   // The bytes are copied before the name is removed, and the name has to be free
                   // because symlink fails on an existing one.
                   unlink(jarPath(d).c_str());
                   ASSERT_EQ(symlink(elsewhere.c_str(), jarPath(d).c_str()), 0);
               },
               nullptr},
        Change{"foreignFile",
               [](const TempDir& d) { ASSERT_EQ(chown(jarPath(d).c_str(), 65534, 65534), 0); }, nullptr}),
    [](const ::testing::TestParamInfo<Change>& info) { return std::string(info.param.name); });

// Looks at the other end of a planted link: a start that opened the archive's path for writing
// through the link would overwrite the target. The second start must succeed and the target keep
// its text.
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
    // Runs before the only start, on an empty tmpdir.
    std::function<void(const TempDir&)> prepare;
    const char* shellPrefix;
};

class AgentJarRefused : public ::testing::TestWithParam<Refused> {};

// A refused start must end with code 8 and give the same text in the agent log and on stderr, with
// the archive's path and the option that moves it. The sample program's result must not appear on
// stdout.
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

// The empty trap ignores SIGXFSZ, and an ignored signal stays ignored in the programs the shell
// executes. A write past the limit then returns an error the agent can report with code 8;
// otherwise the signal's default action would end the JVM.
INSTANTIATE_TEST_SUITE_P(
    Table, AgentJarRefused,
    ::testing::Values(
        // The file size limit lets the first 4 KiB through: a short write.
        Refused{"shortWrite", [](const TempDir&) {}, "trap '' XFSZ; ulimit -f 4;"}),
    [](const ::testing::TestParamInfo<Refused>& info) { return std::string(info.param.name); });

// Another user planted the per-user directory's name (a directory of theirs,
// a link, a file): the agent refuses it, and the start goes on in a private
// directory made for it alone, with a warning; the runtime is loaded from
// there, the planted thing is left alone, and the directory goes with the
// process.
struct Planted {
    const char* name;
    std::function<void(const TempDir&)> plant;
    // The part of the warning that stands directly before the refused path, so it ends with a
    // colon and a space.
    const char* reason;
    // Entries that leave this out plant at the per-user directory; the last one passes jarDir to
    // plant one level deeper.
    std::function<std::string(const TempDir&)> at = userDir;  // the planted name
};

class AgentJarPlanted : public ::testing::TestWithParam<Planted> {};

// The state of the planted name is recorded, one start is run, and the name of the private
// directory is taken from its warning. That name then serves to check where the archive was
// written, where the runtime class was loaded from, and that the directory is gone afterwards.
TEST_P(AgentJarPlanted, StartGoesOnInAPrivateDirectoryOfItsOwn) {
    const Planted& c = GetParam();
    TempDir dir;
    TempDir logs;
    c.plant(dir);
    const std::string at = c.at(dir);
    struct stat planted;
    ASSERT_EQ(lstat(at.c_str(), &planted), 0);
    // The class loading log goes to stdout and names the source of each class, which is how the
    // test learns which archive the runtime came from.
    RunResult r = run({javaExe(), agentArg("_no_java_version_check,logdir=" + logs.path + ",tmpdir=" + dir.path),
                       "-Xlog:class+load=info", "-cp", programsClassPath(), "com.zorvane.samples.Primes", "1000"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "primes below")) << r.out;
    const std::string log = agentLog(logs.path);
    const std::string warning = "warning: the runtime archive's directory is refused (" + std::string(c.reason) +
                                at + "); this start uses the private directory " + at + "-";
    ASSERT_TRUE(contains(log, warning)) << log;
    // The warning ends with the refused path and a hyphen, which begin the private directory's
    // name. Stepping back over both gives its start: a warning of 150 characters found at 100 ends
    // at 250, and with a path of 20 characters the name starts at 229.
    const size_t from = log.find(warning) + warning.size() - at.size() - 1;
    const std::string own = log.substr(from, log.find('\n', from) - from);
    // Seven more characters: the hyphen and a suffix of six.
    EXPECT_EQ(own.size(), at.size() + 7) << own;
    EXPECT_TRUE(inOrder(log, {"Jar file created: " + own + "/zor203104091517.jar", "vmInit: OK"})) << log;
    EXPECT_TRUE(contains(r.out, "com.zorvane.runtime.Core source: " + own + "/zor203104091517.jar"))
        << "the runtime comes from the private directory";
    struct stat after;
    ASSERT_EQ(lstat(at.c_str(), &after), 0);
    // st_mode holds the file type as well as the permission bits, so a replaced link or a changed
    // mode would both show.
    EXPECT_EQ(after.st_mode, planted.st_mode) << "what was planted stays";
    EXPECT_EQ(after.st_uid, planted.st_uid);
    // Only the symlink entries create "real"; for the others the path does not exist and the check
    // holds trivially.
    EXPECT_NE(access((dir / "real/zor203104091517.jar").c_str(), F_OK), 0) << "nothing through the link";
    EXPECT_NE(access(own.c_str(), F_OK), 0) << "the private directory goes with the process";
}

// The private directory disappears with its process, so it can only be inspected while the JVM
// lives. A waiting program keeps it running until the stop file is written.
TEST(AgentJarJvm, PrivateDirectoryOfAStartIsOnlyItsOwn) {
    TempDir dir;
    TempDir logs;
    ASSERT_EQ(mkdir(userDir(dir).c_str(), 0700), 0);
    // Giving a directory to another user needs privilege, so these cases fail for an ordinary
    // user.
    ASSERT_EQ(chown(userDir(dir).c_str(), 65534, 65534), 0);
    Child target({javaExe(), agentArg("_no_java_version_check,logdir=" + logs.path + ",tmpdir=" + dir.path), "-cp",
                  programsClassPath(), "com.zorvane.testprogs.Waiter", dir / "stop"},
                 {}, {"ZOR_STARTUP_OPTIONS_PRE", "ZOR_STARTUP_OPTIONS_POST", "JAVA_TOOL_OPTIONS"});
    // The directory is searched for only after the program reports itself ready, since by then the
    // agent has started.
    ASSERT_TRUE(target.waitForOutput("ready ", kHungSeconds)) << target.result.out << target.result.err;
    // While the JVM runs: a directory of this user, 0700, holding the archive.
    std::string own;
    if (DIR* d = opendir(dir.path.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            // A prefix test. The trailing hyphen keeps the planted directory out: for user 1000,
            // "zorvane-1000" does not match, while "zorvane-1000-" followed by a suffix does.
            if (name.rfind("zorvane-" + std::to_string(geteuid()) + "-", 0) == 0) own = dir / name;
        }
        closedir(d);
    }
    ASSERT_FALSE(own.empty());
    struct stat st;
    ASSERT_EQ(lstat(own.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_EQ(readText(own + "/zor203104091517.jar"), builtJar());
    // The stop file lets the program end by itself, so the removal is checked after a normal exit.
    writeText(dir / "stop", "");
    RunResult end = target.wait(kHungSeconds);
    EXPECT_EQ(end.exitCode, 0) << end.err;
    EXPECT_NE(access(own.c_str(), F_OK), 0) << "removed at exit";
}

INSTANTIATE_TEST_SUITE_P(
    Table, AgentJarPlanted,
    ::testing::Values(Planted{"directoryOfAnotherUser",
                              [](const TempDir& d) {
                                  ASSERT_EQ(mkdir(userDir(d).c_str(), 0700), 0);
                                  ASSERT_EQ(chown(userDir(d).c_str(), 65534, 65534), 0);
                              },
                              "owned by another user: "},
                      Planted{"directoryOfAnotherUserOpenToAll",
                              [](const TempDir& d) {
                                  ASSERT_EQ(mkdir(userDir(d).c_str(), 0777), 0);
                                  // mkdir's mode is reduced by the umask, for example to 0755 with
                                  // 022; chmod sets the full 0777 regardless.
                                  ASSERT_EQ(chmod(userDir(d).c_str(), 0777), 0);
                                  ASSERT_EQ(chown(userDir(d).c_str(), 65534, 65534), 0);
                              },
                              "owned by another user: "},
                      Planted{"directoryIsASymlink",
                              [](const TempDir& d) {
                                  // The link leads to a private directory of the same user, so
                                  // neither owner nor mode gives a reason to refuse it, only the
                                  // link itself.
                                  ASSERT_EQ(mkdir((d / "real").c_str(), 0700), 0);
                                  ASSERT_EQ(symlink((d / "real").c_str(), userDir(d).c_str()), 0);
                              },
                              "a symbolic link: "},
                      Planted{"fifoAtTheName",
                              [](const TempDir& d) { ASSERT_EQ(mkfifo(userDir(d).c_str(), 0666), 0); },
                              "not a directory: "},
                      // Inside the user's own directory, the archive's.
                      Planted{"archiveDirectoryIsASymlink",
                              [](const TempDir& d) {
                                  // The outer directory is made acceptable, so that the refusal
                                  // can come only from the link inside it.
                                  ASSERT_EQ(mkdir(userDir(d).c_str(), 0700), 0);
                                  ASSERT_EQ(mkdir((d / "real").c_str(), 0700), 0);
                                  ASSERT_EQ(symlink((d / "real").c_str(), jarDir(d).c_str()), 0);
                              },
                              "a symbolic link: ", jarDir}),
    [](const ::testing::TestParamInfo<Planted>& info) { return std::string(info.param.name); });

// Uses the same file size limit as the refused start above, but looks at what is left on disk:
// neither the archive nor a partial file under another name.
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
            // Skips names with a leading dot, among them the "." and ".." entries that readdir
            // returns.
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
    // All JVMs are launched before the first wait, so that their start-ups can overlap; waiting
    // inside this loop would run them one after another.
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
        RunResult r = jvms[i]->wait(kHungSeconds);
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        std::string log = agentLog(logs[i]->path);
        if (contains(log, "Jar file created: " + jarPath(dir))) ++created;
        if (contains(log, "Reusing existing jar file: " + jarPath(dir))) ++reused;
        // A JVM that looked at a half-written archive would log this message, so its absence shows
        // that each found either no file or a complete one.
        EXPECT_FALSE(contains(log, "wrong size or content")) << log;
    }
    EXPECT_EQ(created, 1);
    // With four JVMs, one creation leaves three reuses; together the two counts account for every
    // process.
    EXPECT_EQ(reused, kJvms - 1);
    EXPECT_EQ(readText(jarPath(dir)), builtJar());
}
