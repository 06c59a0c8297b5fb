// Hostile probe input in a real JVM. Probe classes handed over as bytes are
// defined into the boot loader, which checks nothing: ten thousand mutants of
// real probe classes go through registerProbesByBytecode in one JVM, each is
// answered, none crashes it, and none that a plain loader refuses for its
// format gets through. (No -Xverify:all here: it would make the boot loader
// check what it must not have to.) Probe archives that the JVM cannot read
// are refused with a message while the application runs to its end, and an
// archive bomb is refused before it is inflated.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "TransformJvmSupport.h"
#include "instrumentation/CraftedArchive.h"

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

// Every proper prefix of a real probe class, registered by bytes (half of
// them to be defined into the boot loader): the format check refuses each
// one before anything parses it, so each gives one refusal with its reason
// and one "invalid class file" error, and nothing is logged as an error of
// the agent itself.
TEST(ProbeInputJvm, EveryTruncationOfAProbeClassIsRefusedByTheFormatCheckAlone) {
    TempDir dir;
    const std::string classFile = std::string(ZOR_TEST_PROBE_CLASSES) + "/com/zorvane/testprobes/ReturnReplace.class";
    const RunResult r = run({javaExe(), "-XX:ErrorFile=" + dir.path + "/hs_err_%p.log", agentArg(agentOptions(dir.path)),
                             "-cp", programsClassPath(), "com.zorvane.testprogs.ProbeDriver", "truncated", classFile},
                            {}, 600);
    ASSERT_FALSE(r.timedOut);
    ASSERT_EQ(r.exitCode, 0) << r.err.substr(0, 4000);
    const size_t prefixesAt = r.out.find("driver: prefixes = ");
    ASSERT_NE(prefixesAt, std::string::npos) << r.out;
    const long prefixes = std::stol(r.out.substr(prefixesAt + 19));
    ASSERT_GT(prefixes, 100);
    EXPECT_TRUE(contains(r.out, "driver: answer " + std::to_string(prefixes) +
                                    " x \"Error: invalid class file\"\n"))
        << r.out.substr(0, 4000);
    const std::vector<std::string> messages = logMessages(agentLog(dir.path));
    long refusals = 0;
    long errors = 0;
    std::string unexpected;
    for (const std::string& m : messages) {
        if (m.rfind("warning: probe class refused: ", 0) == 0) {
            refusals++;
        } else if (m.find("Error: invalid class file") != std::string::npos) {
            errors++;
        } else if (m.find("error") != std::string::npos || m.find("exception") != std::string::npos) {
            if (unexpected.size() < 4000) unexpected += m + "\n";
        }
    }
    EXPECT_EQ(refusals, prefixes);
    EXPECT_EQ(errors, prefixes);
    EXPECT_EQ(unexpected, "");
}

const char* const kProbe = "com.zorvane.testprobes.ReturnReplace";
const char* const kProbeItem = "com/zorvane/testprobes/ReturnReplace.class";

std::string probeBytes() {
    std::ifstream in(std::string(ZOR_TEST_PROBE_CLASSES) + "/" + kProbeItem, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The probe's targets under the agent, with the probe asked for from these
// archives; the JVM's errors go to a file in dir.
RunResult runTargets(const TempDir& dir, const std::string& archives) {
    std::vector<std::string> argv = {javaExe(), "-XX:ErrorFile=" + dir.path + "/hs_err_%p.log"};
    if (!archives.empty()) {
        argv.push_back(agentArg(agentOptions(dir.path, "probeclasspath=" + archives + ",probe_on=" + kProbe)));
    }
    for (const char* a : {"-cp", "", "com.zorvane.testprogs.ProbeTargets"}) argv.push_back(a);
    argv[argv.size() - 2] = programsClassPath();
    return run(argv, {}, 240);
}

struct BadArchive {
    const char* file;
    std::vector<CraftedItem> items;
    CraftedEnd end;
    const char* reason;
};

TEST(ProbeInputJvm, ProbeArchivesTheJvmCannotReadAreRefusedAndTheApplicationRunsOn) {
    const std::string probe = probeBytes();
    ASSERT_GT(probe.size(), 100u);
    auto item = [&](uint32_t method, uint32_t flags) {
        CraftedItem i = storedItem(kProbeItem, probe);
        i.method = method;
        i.flags = flags;
        return i;
    };
    const std::vector<BadArchive> archives = {
        {"method12.jar", {item(12, 0)}, {}, "uses compression method 12"},
        {"encrypted.jar", {item(0, 1)}, {}, "is encrypted"},
        {"count-more.jar", {item(0, 0)}, endWith([](auto& e) { e.hereDelta = e.totalDelta = 1; }),
         "the end record counts 2 items, the central directory holds 1"},
        {"count-less.jar", {item(0, 0)}, endWith([](auto& e) { e.hereDelta = e.totalDelta = -1; }),
         "the end record counts 0 items, the central directory holds 1"},
        {"count-total.jar", {item(0, 0)}, endWith([](auto& e) { e.totalDelta = 3; }),
         "the end record counts 1 items on this disk and 4 in all"},
        {"comment-long.jar", {item(0, 0)}, endWith([](auto& e) { e.commentLengthDelta = 40; }),
         "the end record's comment length 40 is not the 0 bytes after it"},
        {"comment-short.jar", {item(0, 0)}, endWith([](auto& e) {
             e.comment = "a comment";
             e.commentLengthDelta = -5;
         }),
         "the end record's comment length 4 is not the 9 bytes after it"},
        {"offset.jar", {item(0, 0)}, endWith([](auto& e) { e.directoryOffsetDelta = -8; }),
         "has no local header where the directory says"},
    };
    TempDir dir;
    std::string paths;
    for (const BadArchive& a : archives) {
        std::ofstream(dir / a.file, std::ios::binary) << craftArchive(a.items, a.end);
        paths += (paths.empty() ? "" : ";") + (dir / a.file);
    }
    TempDir plainDir;
    const RunResult plain = runTargets(plainDir, "");
    const RunResult r = runTargets(dir, paths);
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, plain.out) << "the probe is not applied and the program runs to its end";
    EXPECT_FALSE(contains(r.err, "NoClassDefFoundError")) << r.err;
    const std::string log = agentLog(dir.path);
    for (const BadArchive& a : archives) {
        // "Error: invalid archive: <reason> in <archive>"
        const std::string ending = std::string(a.reason) + " in " + (dir / a.file) + "\n";
        const size_t at = log.find(ending);
        const size_t lineStart = at == std::string::npos ? 0 : log.rfind('\n', at) + 1;
        EXPECT_NE(at, std::string::npos) << a.file << "\n" << log.substr(0, 6000);
        EXPECT_TRUE(contains(log.substr(lineStart, at - lineStart), "Error: invalid archive: ")) << a.file;
    }
    EXPECT_TRUE(contains(log, std::string("Error: probe class ") + kProbe + ": class not found"));
    EXPECT_FALSE(contains(log, "Registered: com.zorvane.testprobes.ReturnReplace"));
}

// An item that claims a gibibyte (and unpacks to it) is refused before it is
// inflated; one that claims a little and unpacks to a gibibyte is inflated
// no further than its claim. The JVM's peak memory stays near that of a run
// without them (inflating the first took more than 2 GB).
TEST(ProbeInputJvm, AnArchiveBombIsNotInflated) {
    TempDir dir;
    CraftedItem bomb = bombItem(kProbeItem, 1024);
    ASSERT_LT(bomb.data.size(), 2u << 20);
    std::ofstream(dir / "bomb.jar", std::ios::binary) << craftArchive({bomb});
    bomb.size = 3000;
    std::ofstream(dir / "liar.jar", std::ios::binary) << craftArchive({bomb});
    TempDir plainDir;
    const RunResult plain = runTargets(plainDir, "");
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    EXPECT_GT(plain.maxRssKb, 0);
    const struct {
        const char* file;
        std::string error;
    } cases[] = {
        {"bomb.jar", std::string("Error: archive item too large: ") + kProbeItem + " in " + (dir / "bomb.jar") +
                         ": 1073741824 bytes, at most 67108864\n"},
        {"liar.jar", std::string("Error: unzip failed: ") + kProbeItem + " in " + (dir / "liar.jar") + "\n"},
    };
    for (const auto& c : cases) {
        TempDir logDir;
        const RunResult r = runTargets(logDir, dir / c.file);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, plain.out);
        const std::string log = agentLog(logDir.path);
        EXPECT_TRUE(contains(log, c.error)) << log.substr(0, 4000);
        EXPECT_LT(r.maxRssKb, plain.maxRssKb + 256 * 1024)
            << c.file << ": peak RSS " << r.maxRssKb << " kB, without the archive " << plain.maxRssKb << " kB";
    }
}

}  // namespace
}  // namespace zortest
