// The error boundary of the Callback natives that catch failures of their
// own, in a real JVM: a library preloaded into it makes the n-th C++
// allocation of the calling thread fail (or throw something else), at
// allocations spread over everything the native allocates. The native
// answers as its rule says (getEventTableDescription: null and no Java
// exception; writeTables and captureSnapshot: "db::oome"; anything else:
// the native assertion), the log names the boundary, and the agent works on:
// its lock is free, the stream is whole, the threads a capture suspended
// run, no broken snapshot file is left.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "JvmRunner.h"
#include "snapshots/SnapshotChecks.h"

using namespace zortest;

namespace {

const char* const kAssertion = "java.lang.RuntimeException: assertion failed in native code; see agent log for detail";
const char* const kDbOome = "java.lang.RuntimeException: db::oome";

RunResult failures(const TempDir& dir, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {javaExe(), "-Xcheck:jni", kAddOpens,
                                     agentArg("_no_java_version_check,logdir=" + dir.path), "-cp",
                                     programsClassPath(), "com.zorvane.testprogs.AllocationFailures",
                                     ZOR_FAILING_ALLOCATIONS};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, {{"LD_PRELOAD", ZOR_FAILING_ALLOCATIONS}}, 600);
}

// The facts "<prefix>.at.<n>" of a sweep: n -> "made|outcome".
std::map<long, std::string> sweepOf(const std::map<std::string, std::string>& facts, const std::string& prefix) {
    std::map<long, std::string> out;
    const std::string key = prefix + ".at.";
    for (const auto& [k, v] : facts) {
        if (k.rfind(key, 0) == 0) out[std::stol(k.substr(key.size()))] = v;
    }
    return out;
}

size_t occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
    return n;
}

// Every failure was made and gave what the rule asks for; the first sixty
// allocations are all among them. A later call may allocate a little less
// than the counted one: a failure at its very last allocations may not be
// made, and the call then succeeds.
void expectSweep(const std::map<std::string, std::string>& facts, const std::string& prefix,
                 const std::string& onOome, const std::string& out) {
    const std::map<long, std::string> sweep = sweepOf(facts, prefix);
    const double allocations = number(facts, prefix + ".allocations");
    EXPECT_GE(allocations, 1) << out;
    EXPECT_GE(sweep.size(), std::min<size_t>(60, static_cast<size_t>(allocations))) << out;
    for (const auto& [n, outcome] : sweep) {
        if (outcome.rfind("not made|", 0) == 0 && n > 60 && n > allocations * 0.9) continue;
        EXPECT_EQ(outcome, "made|" + onOome) << prefix << " failing at allocation " << n;
    }
    EXPECT_EQ(fact(facts, prefix + ".other"), "made|" + std::string(kAssertion));
    EXPECT_EQ(fact(facts, prefix + ".lock.free"), "true");
}

TEST(BoundaryJvm, EventTableDescriptionReportsAnAllocationFailureAndReturnsNull) {
    TempDir dir;
    const RunResult r = failures(dir, {"description"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    const auto facts = factsOf(r.out);
    expectSweep(facts, "description", "returned null", r.out);
    EXPECT_EQ(fact(facts, "description.after"), "true");
    // setMinimumRecordedLastingEventTime follows the same rule where it
    // allocates at all.
    for (const auto& [n, outcome] : sweepOf(facts, "lasting")) EXPECT_EQ(outcome, "made|returned null") << n;
    EXPECT_EQ(sweepOf(facts, "lasting").size(), static_cast<size_t>(number(facts, "lasting.allocations")));
    const std::string log = agentLog(dir.path);
    EXPECT_EQ(occurrences(log, "error: exception caught at CoreNatives:1226"), sweepOf(facts, "description").size() + 1)
        << log.substr(0, 4000);
}

TEST(BoundaryJvm, WriteTablesRaisesDbOomeAndLeavesTheDatabaseWhole) {
    TempDir dir;
    const RunResult r = failures(dir, {"tables"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    const auto facts = factsOf(r.out);
    expectSweep(facts, "tables", kDbOome, r.out);
    EXPECT_EQ(fact(facts, "tables.after.endMarker"), "true");
    EXPECT_EQ(fact(facts, "tables.after.problems"), "0");
    EXPECT_TRUE(contains(agentLog(dir.path), "error: exception caught at CoreNatives:1042"));
}

// A capture that fails leaves no file, neither at its path nor beside it. A
// failure that a log line absorbs (the line is dropped, the logger never
// throws) lets the capture succeed: its file must then be a whole snapshot.
TEST(BoundaryJvm, CaptureSnapshotRaisesDbOomeAndLeavesNoBrokenFile) {
    TempDir dir;
    TempDir snapshots;
    const RunResult r = failures(dir, {"snapshot", snapshots.path});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    const auto facts = factsOf(r.out);
    const std::map<long, std::string> sweep = sweepOf(facts, "snapshot");
    const double allocations = number(facts, "snapshot.allocations");
    EXPECT_GE(sweep.size(), std::min<size_t>(60, static_cast<size_t>(allocations))) << r.out;
    size_t failed = 0;
    size_t files = 0;
    const std::string fileMark = "|file ";
    for (const auto& [n, outcome] : sweep) {
        if (outcome == "made|" + std::string(kDbOome) + "|no file") {
            failed++;
            continue;
        }
        const size_t at = outcome.find(fileMark);
        const bool succeeded = outcome.rfind("made|returned null|file ", 0) == 0 ||
                               (outcome.rfind("not made|returned null|file ", 0) == 0 && n > 60 &&
                                n > allocations * 0.9);
        ASSERT_TRUE(succeeded && at != std::string::npos) << "failing at allocation " << n << ": " << outcome;
        files++;
        const snapdec::Snapshot s = snapdec::decodeFile(snapshots / outcome.substr(at + fileMark.size()));
        EXPECT_EQ(snapdec::joined(snapdec::allInvariantProblems(s)), "") << outcome;
    }
    EXPECT_GT(failed, sweep.size() / 2) << r.out;
    EXPECT_EQ(fact(facts, "snapshot.other"), "made|" + std::string(kAssertion) + "|no file");
    EXPECT_EQ(fact(facts, "snapshot.lock.free"), "true");
    EXPECT_EQ(fact(facts, "snapshot.worker.runs"), "true") << "the threads the capture suspended run again";
    EXPECT_EQ(fact(facts, "snapshot.after"), "null");
    // The two captures before the failures, the one after them.
    const std::vector<std::string> names = namesIn(snapshots.path);
    std::string listed;
    for (const std::string& name : names) listed += name + " ";
    EXPECT_EQ(number(facts, "snapshot.files"), 2 + files) << listed;
    EXPECT_EQ(names.size(), 3 + files) << listed;
    EXPECT_TRUE(contains(agentLog(dir.path), "error: exception caught at CoreNatives:765"));
}

}  // namespace
