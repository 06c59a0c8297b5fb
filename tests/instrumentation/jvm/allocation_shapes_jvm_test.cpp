// Allocation sites in every shape that bytecode allows and javac does not
// write (classes built with ASM at run time, one class a shape) under
// -Xverify:all: with and without heap sampling, with and without CPU
// tracing, recording off, exact stacks and object counting. Every class
// verifies and runs, and a recording holds every object each shape made.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "TransformJvmSupport.h"

namespace zortest {
namespace {

struct ShapeCase {
    const char* name;
    const char* options;
    const char* mode;  // off, exact, counting
};

void PrintTo(const ShapeCase& c, std::ostream* os) { *os << c.name; }

class AllocationShapes : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(AllocationShapes, EveryShapeVerifiesAndCounts) {
#ifndef ZOR_TEST_ALLOCATION_SHAPES
    GTEST_SKIP() << "ASM (libasm-java) is not installed";
#else
    const ShapeCase& c = GetParam();
    TempDir dir;
    const RunResult r = run({javaExe(), "-Xverify:all", "-Xshare:off", "-Xcheck:jni", kAddOpens,
                             agentArg(agentOptions(dir.path, c.options)), "-cp",
                             programsClassPath() + ":" + ZOR_TEST_ALLOCATION_SHAPES,
                             "com.zorvane.testprogs.AllocationShapes", c.mode},
                            {}, 180);
    const std::map<std::string, std::string> facts = factsOf(r.out);
    const std::string log = agentLog(dir.path);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_FALSE(contains(r.out + r.err, "VerifyError")) << r.out << r.err;
    EXPECT_FALSE(contains(log, "exception caught")) << log.substr(0, 3000);
    EXPECT_FALSE(contains(log, "error at ")) << log.substr(0, 3000);
    size_t shapes = 0;
    for (const auto& [key, value] : facts) {
        if (key.rfind("ran.", 0) != 0) continue;
        shapes++;
        EXPECT_EQ(value, "ok") << key;
    }
    EXPECT_GE(shapes, 20u) << r.out;
    if (std::string(c.mode) == "off") return;
    EXPECT_EQ(fact(facts, "start"), "ok") << r.out;
    EXPECT_EQ(fact(facts, "stream.problems"), "0") << r.out;
    size_t counted = 0;
    for (const auto& [key, value] : facts) {
        if (key.rfind("made.", 0) != 0) continue;
        counted++;
        const std::string shape = key.substr(5);
        EXPECT_EQ(fact(facts, "objects." + shape), value) << shape;
    }
    EXPECT_EQ(counted, shapes);
#endif
}

INSTANTIATE_TEST_SUITE_P(
    Modes, AllocationShapes,
    ::testing::Values(ShapeCase{"RewrittenNotRecording", "disable_heap_sampling", "off"},
                      ShapeCase{"RewrittenExactStacks", "disable_heap_sampling", "exact"},
                      ShapeCase{"RewrittenObjectCounting", "disable_heap_sampling", "counting"},
                      ShapeCase{"RewrittenWithTracing", "disable_heap_sampling,tracing", "exact"},
                      ShapeCase{"HeapSamplingNotRecording", "", "off"},
                      ShapeCase{"HeapSamplingExactStacks", "", "exact"},
                      ShapeCase{"HeapSamplingObjectCounting", "", "counting"},
                      ShapeCase{"HeapSamplingWithTracing", "tracing", "exact"}),
    [](const ::testing::TestParamInfo<ShapeCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zortest
