// The class-level fallback of the class transformer in a real JVM
// (-Xverify:all): classes built with ASM whose tracing and allocation
// rewrite would take a method past 65535 bytes of code, or whose constant
// pool the rewrite (or a probe) would fill past 65535 entries. Each such
// class loads and runs as it was, the log says why; a class that a probe
// selects goes through a second pass without the rewrite and keeps the
// probe. The pool sizes are spread over the range where the rewrite, the
// probe or nothing overflows, so that every outcome occurs.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "TransformJvmSupport.h"

namespace zortest {
namespace {

const std::string kPackage = "com.zorvane.testprogs.oversized.";
const std::string kTooLong = "warning: bytecode too long after T&A: ";
const std::string kPoolTooBig = "warning: resulting constant pool is too big: ";
const std::string kProceed = "warning: trying to proceed with skipping BCI for tracing and allocations: ";

TEST(ClassFallbackJvm, OversizedClassesLoadAndRunAsTheyWereOrWithTheirProbes) {
#ifndef ZOR_TEST_ALLOCATION_SHAPES
    GTEST_SKIP() << "ASM (libasm-java) is not installed";
#else
    TempDir dir;
    // Allocation sites are rewritten only without heap sampling.
    const RunResult r = run({javaExe(), "-Xverify:all", "-Xshare:off", "-Xcheck:jni",
                             agentArg(agentOptions(dir.path, "disable_heap_sampling,probeclasspath=" +
                                                                 std::string(ZOR_TEST_PROBE_CLASSES) +
                                                                 ",probe_on=com.zorvane.testprobes.Oversized")),
                             "-cp", programsClassPath() + ":" + ZOR_TEST_ALLOCATION_SHAPES,
                             "com.zorvane.testprogs.OversizedClasses"},
                            {}, 300);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_FALSE(contains(r.out + r.err, "VerifyError")) << r.err;
    const std::string log = agentLog(dir.path);
    EXPECT_FALSE(contains(log, "exception caught")) << log.substr(0, 4000);
    EXPECT_FALSE(contains(log, "error at ")) << log.substr(0, 4000);
    const auto facts = factsOf(r.out);
    auto probed = [&](const std::string& name) { return contains(r.out, "probe: oversized " + name + ".run\n"); };

    // Every class runs: its objects, counted by its own code.
    size_t classes = 0;
    for (const auto& [key, value] : facts) {
        if (key.rfind("ran.", 0) != 0) continue;
        classes++;
        EXPECT_EQ(value, contains(key, "LongCode") ? "5900" : "20") << key;
    }
    EXPECT_EQ(classes, 2u + 2 * 30);

    // Code too long: the class stays as it was; with a probe, it is
    // instrumented again without the rewrite and keeps the probe.
    EXPECT_TRUE(contains(log, kTooLong + kPackage + "PlainLongCode\n")) << log.substr(0, 4000);
    EXPECT_FALSE(contains(log, kProceed + kPackage + "PlainLongCode"));
    EXPECT_TRUE(contains(log, "warning: cannot instrument method because resulting bytecode is too long: "
                              "com/zorvane/testprogs/oversized/PlainLongCode run (I)I"));
    EXPECT_TRUE(inOrder(log, {kTooLong + kPackage + "ProbedLongCode\n", kProceed + kPackage + "ProbedLongCode\n"}));
    EXPECT_TRUE(probed("ProbedLongCode")) << r.out;
    EXPECT_FALSE(probed("PlainLongCode"));

    // Full pools, by the room left in them.
    std::map<std::string, size_t> outcomes;
    for (int free = 4; free <= 120; free += 4) {
        const std::string plain = "PlainPool" + std::to_string(free);
        const std::string withProbe = "ProbedPool" + std::to_string(free);
        EXPECT_FALSE(contains(log, kProceed + kPackage + plain + "\n")) << plain << ": no probe, no second pass";
        EXPECT_FALSE(probed(plain));
        outcomes[contains(log, kPoolTooBig + kPackage + plain + "\n") ? "plain: too big" : "plain: rewritten"]++;
        const bool tooBig = contains(log, kPoolTooBig + kPackage + withProbe + "\n");
        const bool proceeded = contains(log, kProceed + kPackage + withProbe + "\n");
        EXPECT_TRUE(tooBig || !proceeded) << withProbe;
        if (tooBig && !proceeded) {
            // The probe alone filled the pool: nothing of it is kept.
            EXPECT_FALSE(probed(withProbe)) << withProbe;
            outcomes["probed: too big for the probe"]++;
        } else {
            EXPECT_TRUE(probed(withProbe)) << withProbe;
            outcomes[tooBig ? "probed: second pass" : "probed: rewritten"]++;
        }
    }
    for (const char* outcome : {"plain: too big", "plain: rewritten", "probed: too big for the probe",
                                "probed: second pass", "probed: rewritten"}) {
        EXPECT_GE(outcomes[outcome], 1u) << outcome << "\n" << r.out;
    }
#endif
}

}  // namespace
}  // namespace zortest
