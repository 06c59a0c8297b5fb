// Event tables and the class-loading probe in a real JVM under the agent:
// rows written through Callback by racing threads and read back with the
// runtime's table stream client, the message channels, clearing, the row
// limit, all ids taken; loaded and unloaded classes of guava's jar against
// what the JVM's class logging reports. The Java programs
// (EventTablesDriver, ClassLoadingDriver) print "key=value" facts.

#include <gtest/gtest.h>

#include "JvmRunner.h"

using namespace zortest;

namespace {

// The program list starts with the main class, followed by its arguments; jvmArgs go in front of
// the agent option. The exit code is not judged here, so each test has to check it, either through
// expectClean or directly.
RunResult runDriver(const TempDir& dir, const std::string& agentOptions, const std::vector<std::string>& program,
                    const std::vector<std::string>& jvmArgs = {}) {
    std::vector<std::string> argv{javaExe(), "-Xcheck:jni", kAddOpens};
    argv.insert(argv.end(), jvmArgs.begin(), jvmArgs.end());
    argv.push_back(agentArg("_no_java_version_check,logdir=" + dir.path + ",tmpdir=" + dir.path +
                            (agentOptions.empty() ? "" : "," + agentOptions)));
    argv.push_back("-cp");
    argv.push_back(programsClassPath());
    argv.insert(argv.end(), program.begin(), program.end());
    return run(argv, {}, kHungSeconds);
}

// Fits just the driver modes that print the stream and integrity facts; the row limit test and the
// class loading tests check the exit code themselves. "WARNING" is what -Xcheck:jni prints about
// wrong JNI use. It is looked for in the program's output, so the lower-case warnings in the
// agent's log do not count.
void expectClean(const RunResult& r, const std::map<std::string, std::string>& f) {
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_FALSE(contains(r.out + r.err, "WARNING")) << r.err;
    EXPECT_FALSE(contains(r.out + r.err, "Exception in thread")) << r.err;
    EXPECT_EQ(fact(f, "stream.endMarker"), "true");
    EXPECT_EQ(fact(f, "stream.problems"), "0");
    EXPECT_EQ(fact(f, "integrity.problems"), "0") << r.out;
}

// The jar must be installed at this path on the test machine; the class counts expected below
// depend on its contents.
const char* const kGuava = "/usr/share/java/guava.jar";

}  // namespace

TEST(EventTablesJvm, RowsFromRacingThreadsProbeCallbacksAndMessages) {
    TempDir dir;
    RunResult r = runDriver(dir, "sampling", {"com.zorvane.testprogs.EventTablesDriver", "rows"});
    const auto f = factsOf(r.out);
    expectClean(r, f);
    const std::string log = agentLog(dir.path);
    EXPECT_FALSE(contains(log, "error")) << log;

    // Creation codes: the next id, the descriptor's refusals, the parser's.
    const int first = std::stoi(fact(f, "create.first"));
    // A lower bound, since the class-loading probe is on in this run and may hold an id already.
    // With noprobe=classloading the ids start at exactly 32, as the clearing test shows.
    EXPECT_GE(first, 32);
    EXPECT_EQ(fact(f, "create.next"), std::to_string(first + 1));
    EXPECT_EQ(fact(f, "create.again"), std::to_string(first + 2));
    EXPECT_EQ(fact(f, "create.twoUptimes"), "-9");
    EXPECT_EQ(fact(f, "create.noUptime"), "-9");
    EXPECT_EQ(fact(f, "create.badType"), "-8");
    // The table's name and its number of columns come first, then a name and a type for each
    // column: 7 is followed by seven such pairs, from uptime_ns to seq.
    EXPECT_EQ(fact(f, "description.first"),
              "Driver rows|7|uptime_ns|1|thread|0|frame|0|uptime_ns.end|1|exception_str|2|writer|0|seq|0|");
    // 31 and 128 lie just outside the range of ids: the 96 tables that can be created, counted
    // from 32, end at 127.
    EXPECT_EQ(fact(f, "description.31"), "null");
    EXPECT_EQ(fact(f, "description.128"), "null");

    // 8 writers x 1000 rows: ids unique, each row with its writer's serial,
    // its end (none for noTime), its exception text.
    EXPECT_EQ(fact(f, "writers.uniqueIds"), "8000");
    // 0 is the answer for a row that was not recorded, as agent.row shows below, so no writer may
    // get it.
    EXPECT_EQ(fact(f, "writers.zeroIds"), "false");
    EXPECT_EQ(fact(f, "writers.rows"), "8000");
    EXPECT_EQ(fact(f, "writers.unknownIds"), "0");
    EXPECT_EQ(fact(f, "writers.wrongSerial"), "0");
    EXPECT_EQ(fact(f, "writers.wrongEnd"), "0");
    EXPECT_EQ(fact(f, "writers.wrongText"), "0");

    // The row made inside onEnter is recorded at onEnter's caller.
    EXPECT_TRUE(contains(fact(f, "onEnter.frame"), "EventTablesDriver.caller(int)")) << fact(f, "onEnter.frame");
    EXPECT_EQ(fact(f, "onEnter.thread"), "true");

    // An agent thread gets no row of a probe table, but its message is kept.
    EXPECT_EQ(fact(f, "agent.row"), "0");
    EXPECT_TRUE(contains(r.out, "message.row=Driver|from agent thread|\n"));
    // This message comes from the agent option "sampling" given above, not from the driver.
    EXPECT_TRUE(contains(r.out, "message.row=Profiler|CPU sampling started|"));
    EXPECT_TRUE(contains(r.out, "message.row=Profiler|Driver message|with detail\n"));

    EXPECT_EQ(fact(f, "string.null"), "0") << "a null text sets the column to 0";
    EXPECT_EQ(fact(f, "string.kept"), "kept text");

    // The master row is still open when the dependent row refers to it. It then ends where the
    // dependent row starts, and the agent logs a warning with both rows, which is expected here.
    EXPECT_EQ(fact(f, "fk.masterEndIsDependentStart"), "true");
    EXPECT_EQ(fact(f, "fk.key"), fact(f, "fk.masterRow"));
    EXPECT_TRUE(contains(log,
                         "warning: incorrect probe behavior: master table row had not been closed when dependent "
                         "row's FK was set:\n  uptime(ms): "))
        << log;
    // The uptime in the warning differs from run to run, so the text before it and the text after
    // it are matched separately.
    EXPECT_TRUE(contains(log, "\n  master: Master; eventId=" + fact(f, "fk.masterRow") +
                                  "\n  dependent: Dependent; eventId=" + fact(f, "fk.dependentRow")));

    EXPECT_EQ(fact(f, "lasting.short"), "false") << "shorter than the 5 ms minimum";
    EXPECT_EQ(fact(f, "lasting.long"), "true");
    EXPECT_EQ(fact(f, "lasting.open"), "0") << "closed without a time";

    // The message channels: the log, the console, not mixed.
    EXPECT_TRUE(contains(log, ": driver log line\n"));
    // A message goes to the log as well as into the Message table, with its title and detail
    // joined by a colon.
    EXPECT_TRUE(contains(log, ": Driver message: with detail\n"));
    EXPECT_TRUE(contains(r.out, "driver stdout line\n"));
    EXPECT_TRUE(contains(r.err, "driver stderr line\n"));
    EXPECT_FALSE(contains(log, "driver stdout line"));
    EXPECT_FALSE(contains(log, "driver stderr line"));
}

TEST(EventTablesJvm, ClearingAHierarchy) {
    TempDir dir;
    // Without the class-loading probe no other table takes ids or rows first, which is why exact
    // table ids and row ids can be expected below.
    RunResult r = runDriver(dir, "noprobe=classloading", {"com.zorvane.testprogs.EventTablesDriver", "clearing"});
    const auto f = factsOf(r.out);
    expectClean(r, f);
    EXPECT_EQ(fact(f, "ids"), "32,33,34");
    EXPECT_EQ(fact(f, "rowIds"), "[1,2,3,4,5,6,7,8,9]") << "the first row of the run has id 1";
    // The three counts are the rows of A, B and C, in the order of their ids 32, 33 and 34;
    // together they are the nine row ids above.
    EXPECT_EQ(fact(f, "before"), "3,3,3");
    EXPECT_EQ(fact(f, "afterB"), "3,0,0") << "clearing B keeps A's rows";
    EXPECT_EQ(fact(f, "afterA"), "0,0,0") << "also the row written just before the clearing";
    EXPECT_EQ(fact(f, "top"), "A|Message");
    const std::string log = agentLog(dir.path);
    // Clearing a table also clears the tables below it: B takes C along, and A takes both. The log
    // lists what was cleared apart from what was asked for.
    EXPECT_TRUE(contains(log, ": Tables cleared: B\n\nActually cleared:\n#33 B\n#34 C\n")) << log;
    EXPECT_TRUE(contains(log, ": Tables cleared: A\nNo such table\n\n\nActually cleared:\n#32 A\n#33 B\n#34 C\n"))
        << log;
}

TEST(EventTablesJvm, RowLimitOfAHierarchy) {
    TempDir dir;
    RunResult r = runDriver(dir, "noprobe=classloading,probetablelengthlimit=2",
                            {"com.zorvane.testprogs.EventTablesDriver", "limit"});
    const auto f = factsOf(r.out);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    // With a limit of 2 for the hierarchy, the first two rows are accepted and the next two get 0,
    // whichever of its tables they are meant for.
    EXPECT_EQ(fact(f, "rows"), "true,true,0,0") << "parent and child share the limit";
    // A row can thus have an id and still be missing from the stream: three ids were given, two
    // rows were kept.
    EXPECT_EQ(fact(f, "other.given"), "3") << "the ids are handed out before the rows are counted";
    EXPECT_EQ(fact(f, "other.kept"), "2");
    EXPECT_EQ(fact(f, "parent.kept"), "2");
}

TEST(EventTablesJvm, AllIdsTakenBeforeTheFirstMessage) {
    TempDir dir;
    RunResult r = runDriver(dir, "noprobe=classloading", {"com.zorvane.testprogs.EventTablesDriver", "full"});
    const auto f = factsOf(r.out);
    expectClean(r, f);
    // 96 tables fill the ids 32 to 127; every further creation answers -1.
    EXPECT_EQ(fact(f, "full.created"), "96");
    EXPECT_EQ(fact(f, "full.last"), "-1");
    EXPECT_EQ(fact(f, "full.again"), "-1");
    // The Message table needs an id of its own and gets it with the first message. When none is
    // left the message has no row, but its text still reaches the log.
    EXPECT_EQ(fact(f, "full.messageTable"), "-1");
    EXPECT_EQ(fact(f, "full.rows"), "0");
    EXPECT_TRUE(contains(agentLog(dir.path), ": Driver message: no table either\n"));
}

TEST(ClassLoadingJvm, LoadedAndUnloadedGuavaClasses) {
    TempDir dir;
    // The driver gets the same two paths that -Xlog writes to, so it can compare the recorded rows
    // with the JVM's own lists. No agent option is needed, as the probe is on by default.
    RunResult r = runDriver(dir, "",
                            {"com.zorvane.testprogs.ClassLoadingDriver", "all", kGuava, dir / "load.txt",
                             dir / "unload.txt"},
                            {"-Xlog:class+load=info:file=" + dir / "load.txt",
                             "-Xlog:class+unload=info:file=" + dir / "unload.txt"});
    const auto f = factsOf(r.out);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_FALSE(contains(r.out + r.err, "WARNING")) << r.err;
    EXPECT_EQ(fact(f, "collected"), "true");
    EXPECT_GE(std::stoi(fact(f, "loaded.log")), 2040 + 20) << "guava's classes and some hidden lambda classes";
    for (const char* kind : {"loaded", "unloaded"}) {
        const std::string k(kind);
        EXPECT_EQ(fact(f, k + ".missing"), "0") << r.out;
        EXPECT_EQ(fact(f, k + ".extra"), "0") << r.out;
        // Equal counts also rule out a class that was recorded twice.
        EXPECT_EQ(fact(f, k + ".rowCount"), fact(f, k + ".logLines")) << "one row per class the JVM reports";
    }
    EXPECT_EQ(fact(f, "loaded.otherThread"), "0") << "loaded on the main thread";
    EXPECT_EQ(fact(f, "loaded.noFrame"), "0");
    EXPECT_EQ(fact(f, "unloaded.threadOrFrame"), "0") << "unload rows have thread 0 and frame 0";
}

TEST(ClassLoadingJvm, AutoModeRecordsOnlyWhileSampling) {
    TempDir dir;
    // The two jars are loaded on either side of the start of sampling: commons-lang3 before it,
    // guava after it. The table has a valid id, so the missing apache rows come from the timing
    // and not from a missing table.
    RunResult r = runDriver(dir, "probe_auto=com.zorvane.probes.builtin.ClassLoading",
                            {"com.zorvane.testprogs.ClassLoadingDriver", "auto", kGuava,
                             "/usr/share/java/commons-lang3.jar"});
    const auto f = factsOf(r.out);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(fact(f, "sampling"), "started");
    EXPECT_GE(std::stoi(fact(f, "table")), 32);
    EXPECT_EQ(fact(f, "rows.apache"), "0") << "loaded before sampling started";
    // A lower bound again, as in the test above, but without the hidden lambda classes.
    EXPECT_GE(std::stoi(fact(f, "rows.google")), 2040);
}

TEST(ClassLoadingJvm, NoProbeNoRows) {
    TempDir dir;
    RunResult r = runDriver(dir, "noprobe=classloading", {"com.zorvane.testprogs.ClassLoadingDriver", "none", kGuava});
    const auto f = factsOf(r.out);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    // -1 stands for no table at all: switching the probe off prevents its creation and does not
    // merely leave it empty.
    EXPECT_EQ(fact(f, "table"), "-1");
    EXPECT_EQ(fact(f, "rows"), "0");
}
