// Hostile probe input in a real JVM. Probe classes handed over as bytes are
// defined into the boot loader, which checks nothing: ten thousand mutants of
// real probe classes go through registerProbesByBytecode in one JVM, each is
// answered, none crashes it, and none that a plain loader refuses for its
// format gets through. (No -Xverify:all here: it would make the boot loader
// check what it must not have to.)
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TransformJvmSupport.h"

namespace zortest {
namespace {

const char* const kMutatedProbes[] = {
    "com.zorvane.testprobes.EnterKinds",   "com.zorvane.testprobes.ExitKinds",  "com.zorvane.testprobes.ReturnReplace",
    "com.zorvane.testprobes.Discard",      "com.zorvane.testprobes.DiscardVoid", "com.zorvane.testprobes.OutParams",
    "com.zorvane.testprobes.Conversions",  "com.zorvane.testprobes.Constructors",
    "com.zorvane.testprobes.ConstructorsThis", "com.zorvane.testprobes.RunnableProbe",
    "com.zorvane.testprobes.Switches"};

TEST(ProbeInputJvm, TenThousandMutantsOfRealProbeClassesAreEachAnsweredWithoutACrash) {
    TempDir dir;
    std::vector<std::string> argv = {javaExe(), "-XX:ErrorFile=" + dir.path + "/hs_err_%p.log",
                                     agentArg(agentOptions(dir.path)), "-cp", programsClassPath(),
                                     "com.zorvane.testprogs.ProbeMutants", ZOR_TEST_PROBE_CLASSES, "10000", "28"};
    for (const char* p : kMutatedProbes) argv.push_back(p);
    const RunResult r = run(argv, {}, 600);
    ASSERT_FALSE(r.timedOut);
    ASSERT_EQ(r.exitCode, 0) << r.err.substr(0, 4000) << r.out.substr(0, 4000);
    const auto facts = factsOf(r.out);
    EXPECT_EQ(fact(facts, "mutants"), "10000");
    EXPECT_EQ(fact(facts, "answered"), "10000");
    EXPECT_EQ(fact(facts, "threw"), "0") << r.out.substr(0, 4000);
    EXPECT_EQ(fact(facts, "gaps"), "0") << r.out.substr(0, 4000);
    // The mix reached every outcome: refusals for the format, refusals by
    // the probe rules or the definition, and mutants registered (and
    // defined into the boot loader).
    EXPECT_GE(number(facts, "refused.format"), 5000) << r.out;
    EXPECT_GE(number(facts, "refused.other"), 100) << r.out;
    EXPECT_GE(number(facts, "registered"), 100) << r.out;
    EXPECT_GE(number(facts, "plain.format.errors"), 5000) << r.out;
    for (const char* kind : {"index_past_the_pool", "index_onto_another_entry", "tag", "count", "length_that_lies",
                             "length_past_the_end"}) {
        EXPECT_GE(number(facts, std::string("kind.") + kind), 300) << kind;
    }
    const std::string log = agentLog(dir.path);
    EXPECT_TRUE(contains(log, "warning: probe class refused: ")) << log.substr(0, 2000);
    EXPECT_TRUE(contains(log, ": Error: invalid class file\n"));
    EXPECT_FALSE(contains(log, "exception caught at CoreNatives"));
}

}  // namespace
}  // namespace zortest
