// Start-up pieces that need no JVM: option merging, the JVM version rules,
// the Callback natives table against the class that declares them, the
// runtime archive extraction and the heap-dump watcher.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>

#include "ClassFileNatives.h"
#include "core/AgentJar.h"
#include "core/CoreNatives.h"
#include "core/JvmtiAgent.h"
#include "core/OomeDetector.h"
#include "database/DB.h"
#include "database/EventTableOperations.h"
#include "database/PlayerEventAdding.h"
#include "database/StringPool.h"
#include "database/ThreadEventBuffer.h"
#include "foundation/LogCapture.h"
#include "foundation/ScopedLock.h"
#include "foundation/WinProcess.h"
#include "resources/RuntimeResources.h"
#include "state/JavaGlobals.h"
#include "state/Options.h"

namespace {

// Tests start-up pieces by calling them directly and comparing results, files and log text. The
// option and version tests run tables of inputs through pure checks, while the natives tests
// compare a table with parsed class bytes and read back what the message log stored. The archive
// tests point ourOptions.tmpDir at a fresh directory, call extractAgentJar and inspect what is on
// disk. The heap-dump tests let a second thread write the file that the watching call must report.
// Options, status words, environment variables and the database are process-wide, so tests that
// change options or status words put the old values back.
struct EnvCase {
    const char* pre;   // nullptr: unset
    const char* options;
    const char* post;  // nullptr: unset
    const char* merged;
};

// Unset and empty are different inputs here: a null value removes the variable, while "" leaves it
// set with no text.
void setOrUnset(const char* name, const char* value) {
    if (value == nullptr) {
        unsetenv(name);
    } else {
        setenv(name, value, 1);
    }
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Truncates an existing file in place, so its inode stays the same. The stream is closed on
// return, so a following read or stat sees the whole text.
void writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// The size is passed along because jar bytes contain zeros, at which a plain C string would end.
std::string embeddedJar() {
    ZVector<unsigned char> jar = assembleAgentJar();
    return std::string(reinterpret_cast<const char*>(jar.data), static_cast<size_t>(jar.size));
}

// Runs extractAgentJar with the archive directory below a fresh directory.
class AgentJarTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = ::testing::TempDir() + "agentjar.XXXXXX";
        // mkdtemp overwrites the six X characters in place, so it needs a writable buffer, and the
        // terminating zero has to be added by hand.
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back(0);
        ASSERT_NE(mkdtemp(buf.data()), nullptr);
        dir = buf.data();
        savedTmpDir = ourOptions.tmpDir;
        savedInternal = ourOptions.internalOptions;
        // Set before a test body runs, because the archive directories are derived from this
        // option.
        ourOptions.tmpDir = ZString(dir.c_str());
    }
    void TearDown() override {
        ourOptions.tmpDir = savedTmpDir;
        ourOptions.internalOptions = savedInternal;
        std::system(("rm -rf '" + dir + "'").c_str());
    }
    // Worked out anew on each call from the current options. It is the regular place of the
    // archive, not necessarily the one used: a refused directory makes extractAgentJar return
    // another path.
    std::string jarPath() const { return std::string(agentJarDirectory().text) + "/" + kAgentJarName; }

    std::string dir;
    ZString savedTmpDir;
    ZVector<ZString> savedInternal;
};

}  // namespace

TEST(MergeStartupOptions, JoinsTheEnvironmentAroundTheOptionsAndTrimsOuterCommas) {
    // Only the outer commas go, inner ones stay. The parts ",a,", "" and ",c," join with two
    // separators to ",a,,,,c,", which is trimmed to "a,,,,c".
    const EnvCase cases[] = {
        {nullptr, "", nullptr, ""},
        {nullptr, ",,,", nullptr, ""},
        {"sampling", "quiet", nullptr, "sampling,quiet"},
        {nullptr, "", "tracing,port=1", "tracing,port=1"},
        {"a", "b", "c", "a,b,c"},
        {",a,", "", ",c,", "a,,,,c"},
        {"", "x,,y", "", "x,,y"},
    };
    for (const EnvCase& c : cases) {
        setOrUnset("ZOR_STARTUP_OPTIONS_PRE", c.pre);
        setOrUnset("ZOR_STARTUP_OPTIONS_POST", c.post);
        ZString merged = mergeStartupOptions(ZString(c.options));
        EXPECT_STREQ(merged.text, c.merged) << "options \"" << c.options << "\"";
    }
    unsetenv("ZOR_STARTUP_OPTIONS_PRE");
    unsetenv("ZOR_STARTUP_OPTIONS_POST");
}

// The leading digits of the version text decide, up to the first other character: "13-ea+7" gives
// 13. "ea-build" has no leading number, so the specification text supplies 21. That row alone
// shows the fallback, since in the others both texts agree.
TEST(JvmChecks, JavaMajorVersionOfTheVersionTexts) {
    struct Case {
        const char* version;
        const char* spec;
        i64 major;
    } cases[] = {
        {"11.0.2+9", "11", 11}, {"13-ea+7", "13", 13}, {"12.0.1", "12", 12},
        {"17.0.15+6-Debian-1deb12u1", "17", 17}, {"ea-build", "21", 21}, {"9", "9", 9},
    };
    for (const Case& c : cases) EXPECT_EQ(javaMajorVersion(c.version, c.spec), c.major) << c.version;
}

// Each row goes through with its own vendor, version and class version, because the version text
// means different things by vendor: 20.45 is refused and 25.71 accepted, while an IBM 2.9 with
// class version 52.0 passes although its number is far smaller.
TEST(JvmChecks, OldJvmRules) {
    struct Case {
        const char* vendor;
        const char* version;
        const char* classVersion;
        bool ibm;
        bool java9;
        bool tooOld;
    } cases[] = {
        {"Sun Microsystems Inc.", "20.45-b01", "51.0", false, false, true},
        {"Oracle Corporation", "25.71-b00", "52.0", false, false, false},
        {"Oracle Corporation", "1.8.0_292", "52.0", false, false, false},
        {"Oracle Corporation", "R28.2.5-20-152429-1.6.0_37-20120927-1915-windows-x86_64", "50.0", false, false, true},
        {"BEA Systems, Inc.", "R27.6.5", "50.0", false, false, true},
        {"IBM Corporation", "2.4", "51.0", true, false, true},
        {"IBM Corporation", "2.6", "50.0", true, false, true},
        {"IBM Corporation", "2.9", "52.0", true, false, false},
        // On Java 9 and newer the two-digit rule does not apply: 17.0.15 runs.
        {"Debian", "17.0.15+6-Debian-1deb12u1", "61.0", false, true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isJvmTooOld(c.vendor, c.version, c.classVersion, c.ibm, c.java9), c.tooOld) << c.version;
    }
}

TEST(CallbackNatives, TableIsTheCallbackClassDeclarationsInNameOrder) {
    auto declared =
        zortest::nativeMethodsOf(builtinCallbackClassBytes, static_cast<size_t>(builtinCallbackClassSize));
    ASSERT_EQ(declared.size(), static_cast<size_t>(CallbackNativesCount));
    // The pairs sort by name and then by signature. The table's names must rise strictly, so one
    // index addresses the same native on both sides. The size assertion above keeps that index
    // inside both.
    std::sort(declared.begin(), declared.end());
    for (i32 i = 0; i < CallbackNativesCount; ++i) {
        const JNINativeMethod& entry = CallbackNativesTable[i];
        EXPECT_EQ(declared[i].first, entry.name) << "entry " << i + 1;
        EXPECT_EQ(declared[i].second, entry.signature) << entry.name;
        EXPECT_NE(entry.fnPtr, nullptr) << entry.name;
        // A strict comparison, so a duplicate name fails as well as a wrong order.
        if (i > 0) EXPECT_LT(std::strcmp(CallbackNativesTable[i - 1].name, entry.name), 0) << entry.name;
    }
    EXPECT_STREQ(CallbackNativesTable[0].name, "addProbePath");
    EXPECT_STREQ(CallbackNativesTable[96].name, "zorMethodLine0");
}

TEST(CallbackNatives, ModeWordsAreReturnedAsTheyStand) {
    // Both words are globals that other code reads, so they are saved here and restored at the
    // end.
    const u64 savedCapabilities = capabilityWord;
    const u64 savedStatus = statusWord;
    capabilityWord = 0x44440;
    statusWord = 0x1000C;
    EXPECT_EQ(Java_com_zorvane_runtime_Callback_getCapabilities(nullptr, nullptr), 0x44440);
    EXPECT_EQ(Java_com_zorvane_runtime_Callback_getStatus(nullptr, nullptr), 0x1000C);
    EXPECT_TRUE(isCpuSamplingOrTracingActive());
    // The answer depends on more than one bit: 0x4 alone gives true, but with 0x1000 added it
    // gives false. 0x10600, which lacks 0x4, gives false too.
    statusWord = 0x1004;
    EXPECT_FALSE(isCpuSamplingOrTracingActive());
    statusWord = 0x4;
    EXPECT_TRUE(isCpuSamplingOrTracingActive());
    statusWord = 0x10600;
    EXPECT_FALSE(isCpuSamplingOrTracingActive());
    capabilityWord = savedCapabilities;
    statusWord = savedStatus;
}

// The status report of the start, stop and clear natives: one log line,
// the detail after ": " only when there is one, and a "Message" row.
TEST(CallbackNatives, ProfilerMessageJoinsTheDetailOnlyWhenGiven) {
    if (ourDb == nullptr) createDatabase(16);
    // The database may already hold rows from earlier tests in this process. Remembering the
    // counter lets the scan below skip rows numbered up to this value.
    const u32 firstRow = eventRowCounter.load();
    LogCapture log;
    logProfilerMessage(nullptr, ZString("CPU profiling started"), ZString());
    logProfilerMessage(nullptr, ZString("Cannot start monitor profiling"), ZString("already started"));
    EXPECT_EQ(log.messages(), (std::vector<std::string>{"CPU profiling started",
                                                        "Cannot start monitor profiling: already started"}));

    // Without a thread record the rows go through the pseudo thread's buffer.
    ScopedLock lock(&ourLock, "test:messages");
    // Moves the buffered events into the event table, which the scan below reads. The lock is
    // handed over as an argument and stays held until the test ends, so it also covers the scan.
    processEvents(unknownThreadInfo, lock);
    const i32 table = messageTableId.load();
    ASSERT_GE(table, 32);
    // This test's rows, in the order they were made.
    std::map<i32, std::string> byRow;
    // The map orders the rows by id, so the result does not depend on the order in which the table
    // is walked.
    ourDb->eventTable->forEachRecord([&](i32, EventRecord& r) {
        if (r.stamp < 1 || r.tableId != table || static_cast<u32>(r.rowId) <= firstRow) return;
        std::string row;
        // Each of the slots 2 to 4 puts a bar before its text, so a message without detail ends in
        // a bare bar: "|Profiler|CPU profiling started|".
        for (i32 slot = 2; slot < 5; slot++) {
            ZString text;
            row += std::string("|") + stringById(ourDb, text, r.myValues.get(slot), "?").text;
        }
        byRow[r.rowId] = row;
    });
    std::vector<std::string> rows;
    for (const auto& [id, row] : byRow) rows.push_back(row);
    EXPECT_EQ(rows, (std::vector<std::string>{"|Profiler|CPU profiling started|",
                                              "|Profiler|Cannot start monitor profiling|already started"}));
}

TEST_F(AgentJarTest, WritesTheArchiveThenReusesItAndRewritesADifferentOne) {
    ZString path = extractAgentJar();
    ASSERT_STREQ(path.text, jarPath().c_str());
    EXPECT_EQ(readFile(jarPath()), embeddedJar());
    EXPECT_EQ(std::string(agentJarDirectory().text),
              std::string(agentJarUserDirectory().text) + "/" + AgentJarFile::digest);
    struct stat st;
    for (const ZString& d : {agentJarUserDirectory(), agentJarDirectory()}) {
        ASSERT_EQ(stat(d.text, &st), 0) << d.text;
        // The mask drops the file type bits that st_mode also carries, leaving the permissions to
        // compare.
        EXPECT_EQ(st.st_mode & 0777, 0700u) << d.text;
    }

    ASSERT_EQ(stat(jarPath().c_str(), &st), 0);
    // Content alone could not tell reuse from a fresh identical copy, so the inode is compared as
    // well.
    const ino_t firstInode = st.st_ino;
    EXPECT_STREQ(extractAgentJar().text, jarPath().c_str());
    ASSERT_EQ(stat(jarPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_ino, firstInode) << "an identical file is reused, not written";

    std::string jar = embeddedJar();
    // One byte is missing at the end, so what remains still matches the start of the archive.
    // Comparing only the leading bytes would wrongly accept it.
    writeFile(jarPath(), jar.substr(0, jar.size() - 1));
    EXPECT_STREQ(extractAgentJar().text, jarPath().c_str());
    EXPECT_EQ(readFile(jarPath()), jar);
}

TEST_F(AgentJarTest, SkippedVerificationUsesTheFileAsItIs) {
    // The first call creates the directories, without which the write below would have nowhere to
    // go. The option is added only afterwards, so this extraction runs with verification.
    ASSERT_GT(extractAgentJar().length, 0);
    writeFile(jarPath(), "not the archive");
    ourOptions.internalOptions.add("_skip_callback_jar_verification");
    EXPECT_STREQ(extractAgentJar().text, jarPath().c_str());
    EXPECT_EQ(readFile(jarPath()), "not the archive");
}

TEST_F(AgentJarTest, AgentClassPathOptionIsReturnedWithoutAnyFileAccess) {
    ourOptions.internalOptions.add("_agent_cp=/no/such/place");
    EXPECT_STREQ(extractAgentJar().text, "/no/such/place");
    struct stat st;
    // The fixture's directory starts empty, so the user directory could exist only if the call had
    // made it.
    EXPECT_NE(stat(agentJarUserDirectory().text, &st), 0) << "nothing was created";
}

TEST_F(AgentJarTest, DirectoryRightsBeyondTheOwnerAreTakenAway) {
    ASSERT_EQ(mkdir(agentJarUserDirectory().text, 0777), 0);
    // The umask removes bits from the mode given to mkdir: with 022, 0777 becomes 0755. chmod is
    // not affected by it, so the wide rights are really there before the extraction.
    ASSERT_EQ(chmod(agentJarUserDirectory().text, 0777), 0);
    ASSERT_EQ(mkdir(agentJarDirectory().text, 0777), 0);
    ASSERT_EQ(chmod(agentJarDirectory().text, 0777), 0);
    EXPECT_STREQ(extractAgentJar().text, jarPath().c_str());
    struct stat st;
    for (const ZString& d : {agentJarUserDirectory(), agentJarDirectory()}) {
        ASSERT_EQ(stat(d.text, &st), 0) << d.text;
        EXPECT_EQ(st.st_mode & 0777, 0700u) << d.text;
    }
}

// The archive of a library with another runtime (another build, or the
// layout of an older one) is another file: neither start touches the other's,
// so that no JVM loads a Callback class that another library's archive brought.
TEST_F(AgentJarTest, ArchivesOfOtherLibrariesAreLeftAlone) {
    const std::string user = agentJarUserDirectory().text;
    ASSERT_EQ(mkdir(user.c_str(), 0700), 0);
    // A sibling of this library's own directory, which is named by its digest. The check further
    // down that the two paths differ keeps the test from passing on one shared file.
    const std::string other = user + "/0123456789abcdef";
    ASSERT_EQ(mkdir(other.c_str(), 0700), 0);
    writeFile(other + "/" + kAgentJarName, "another runtime");
    writeFile(user + "/" + kAgentJarName, "an older layout's runtime");
    struct stat st;
    ASSERT_EQ(stat((other + "/" + kAgentJarName).c_str(), &st), 0);
    const ino_t otherInode = st.st_ino;
    EXPECT_STREQ(extractAgentJar().text, jarPath().c_str());
    EXPECT_NE(jarPath(), other + "/" + kAgentJarName);
    EXPECT_EQ(readFile(jarPath()), embeddedJar());
    EXPECT_EQ(readFile(other + "/" + kAgentJarName), "another runtime");
    ASSERT_EQ(stat((other + "/" + kAgentJarName).c_str(), &st), 0);
    // Same inode and same text: the file was neither replaced nor rewritten with other content.
    EXPECT_EQ(st.st_ino, otherInode);
    EXPECT_EQ(readFile(user + "/" + kAgentJarName), "an older layout's runtime");
}

// Something planted at the per-user directory's name: the start goes on in a
// directory of its own (mode 0700, ours), with a warning; what was planted
// is left as it is.
TEST_F(AgentJarTest, PlantedDirectoryNameGivesThisStartAPrivateDirectory) {
    // plant occupies the path "at"; "elsewhere" is where a link may lead. reason is the text
    // expected in the warning just before that path. The lambdas capture nothing, so they convert
    // to plain function pointers.
    struct Row {
        const char* name;
        void (*plant)(const std::string& at, const std::string& elsewhere);
        const char* reason;
    };
    const Row rows[] = {
        {"symbolic link to a directory",
         [](const std::string& at, const std::string& elsewhere) {
             ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
             ASSERT_EQ(symlink(elsewhere.c_str(), at.c_str()), 0);
         },
         "a symbolic link: "},
        {"dangling symbolic link",
         [](const std::string& at, const std::string& elsewhere) {
             ASSERT_EQ(symlink(elsewhere.c_str(), at.c_str()), 0);
         },
         "a symbolic link: "},
        {"regular file", [](const std::string& at, const std::string&) { writeFile(at, "x"); }, "not a directory: "},
        {"FIFO", [](const std::string& at, const std::string&) { ASSERT_EQ(mkfifo(at.c_str(), 0600), 0); },
         "not a directory: "},
        {"directory of another user",
         [](const std::string& at, const std::string&) {
             ASSERT_EQ(mkdir(at.c_str(), 0700), 0);
             ASSERT_EQ(chown(at.c_str(), 65534, 65534), 0);
         },
         "owned by another user: "},
    };
    // Planted at the user's directory, or at the archive's inside it.
    for (const bool inside : {false, true})
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        SCOPED_TRACE(inside ? "the archive's directory" : "the user's directory");
        // Giving a directory to another user takes root rights, so this row is skipped for other
        // users.
        if (std::string(r.name) == "directory of another user" && geteuid() != 0) continue;
        // Each round starts from an empty directory, otherwise the last round's planted object and
        // private directories would get in the way of the next one.
        std::system(("rm -rf '" + dir + "'/* ").c_str());
        // With a proper 0700 user directory in place, only the inner name can be the reason for
        // the refusal.
        if (inside) ASSERT_EQ(mkdir(agentJarUserDirectory().text, 0700), 0);
        const std::string at = inside ? agentJarDirectory().text : agentJarUserDirectory().text;
        const std::string elsewhere = dir + "/elsewhere";
        r.plant(at, elsewhere);
        struct stat planted;
        // lstat looks at a link itself. stat would follow it and fail on the dangling one. The
        // assertion also ends the test if plant failed, since an assertion inside a lambda leaves
        // only the lambda.
        ASSERT_EQ(lstat(at.c_str(), &planted), 0);
        // Made anew after planting, so the captured text belongs to this round's extraction.
        LogCapture log;
        const std::string path = extractAgentJar().text;
        ASSERT_EQ(path.rfind(at + "-", 0), 0u) << path;
        const std::string own = path.substr(0, path.rfind('/'));
        EXPECT_EQ(path, own + "/" + kAgentJarName);
        // Seven more characters: the dash and six that vary. For "/t/u" that could be
        // "/t/u-Ab12Cd", 4 + 7 = 11 long.
        EXPECT_EQ(own.size(), at.size() + 7) << own;
        EXPECT_EQ(readFile(path), embeddedJar());
        struct stat st;
        ASSERT_EQ(lstat(own.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_EQ(st.st_uid, geteuid());
        const std::string logged = log.text();
        const size_t warning = logged.find(std::string("warning: the runtime archive's directory is refused (") +
                                           r.reason + at + "); this start uses the private directory " + own + "\n");
        EXPECT_NE(warning, std::string::npos) << logged;
        EXPECT_GT(logged.find("Jar file created: " + path), warning) << logged;
        struct stat after;
        ASSERT_EQ(lstat(at.c_str(), &after), 0);
        // st_mode includes the file type, so together with the inode this shows that the same
        // object is still there with unchanged rights.
        EXPECT_EQ(after.st_mode, planted.st_mode) << "what was planted stays";
        EXPECT_EQ(after.st_ino, planted.st_ino);
        EXPECT_NE(access((elsewhere + "/" + kAgentJarName).c_str(), F_OK), 0) << "nothing written through a link";
        // A second start makes a directory of its own again.
        const std::string second = extractAgentJar().text;
        // The private directory of the first start is not taken up again, although it still
        // exists: the prefix is the same, the path is not.
        EXPECT_EQ(second.rfind(at + "-", 0), 0u) << second;
        EXPECT_NE(second, path);
    }
}

TEST_F(AgentJarTest, UnusableDirectoryGivesAnEmptyResult) {
    writeFile(dir + "/plainfile", "x");
    // A regular file stands where a directory is needed, so nothing can be created below it, and
    // the failure is reported as an empty path.
    ourOptions.tmpDir = ZString((dir + "/plainfile").c_str());
    EXPECT_EQ(extractAgentJar().length, 0);
}

TEST(OomeDetector, DumpFileNameInADirectory) {
    EXPECT_STREQ(oomeDumpFileInDirectory("/var/dumps", 1234).text, "/var/dumps/java_pid1234.hprof");
}

TEST(OomeDetector, ReportsTheDumpThatAppearsOrChangesButNotAnUnchangedOne) {
    std::string pattern = ::testing::TempDir() + "oome.XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back(0);
    ASSERT_NE(mkdtemp(buf.data()), nullptr);
    std::string dir = buf.data();
    ZVector<ZString> savedArgs = ourOptions.jvmArgs;

    // A directory as HeapDumpPath: the JVM's java_pid<pid>.hprof inside it.
    ourOptions.jvmArgs.add(ZString("-XX:HeapDumpPath=") + dir.c_str());
    std::string inDir = dir + "/java_pid" + std::to_string(getProcessId()) + ".hprof";
    // The watching call blocks this thread until it has a dump to report, so the file must come
    // from another thread. The delay lets the watch begin while the file is still absent.
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        writeFile(inDir, "dump");
    });
    EXPECT_STREQ(watchOomeHeapDumpEvery(10).text, inDir.c_str());
    writer.join();

    // A file as HeapDumpPath: present and unchanged is not reported; the
    // same file written anew (another size) is.
    ourOptions.jvmArgs = savedArgs;
    std::string file = dir + "/heap.hprof";
    writeFile(file, "old");
    ourOptions.jvmArgs.add(ZString("-XX:HeapDumpPath=") + file.c_str());
    std::atomic<bool> rewritten{false};
    std::thread rewriter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // Set before the write: a report caused by the new content then implies true, while a
        // report of the old, unchanged file would come with the flag still false.
        rewritten = true;
        // The size grows from 3 to 13 bytes, so the change is visible even if the timestamps were
        // equal.
        writeFile(file, "a longer dump");
    });
    EXPECT_STREQ(watchOomeHeapDumpEvery(10).text, file.c_str());
    EXPECT_TRUE(rewritten.load());
    rewriter.join();

    ourOptions.jvmArgs = savedArgs;
    std::system(("rm -rf '" + dir + "'").c_str());
}

TEST(OomeDetector, WithoutHeapDumpPathTheCurrentDirectoryIsWatched) {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    // Holds only while the JVM arguments contain no HeapDumpPath, which is one reason the test
    // above must restore them.
    EXPECT_STREQ(ourOptions.getHeapDumpPath().text, cwd);
}
