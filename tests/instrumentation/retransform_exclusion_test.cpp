// The classes no retransformation may touch, and the large-method set.
#include <gtest/gtest.h>

#include <string>

#include "foundation/LogCapture.h"
#include "instrumentation/RetransformExclusion.h"

namespace {

// Checks which class names are barred from retransformation, along with the warning logged for a
// barred name, and that the process-wide set of large-method classes takes a name once. The first
// test runs a table of names through the predicate; the second judges the set by the change in its
// count.
TEST(RetransformExclusion, LambdaClassesAreNeverRetransformed) {
    struct Row {
        const char* name;
        bool special;
    };
    // The near misses mark the limits: a single dollar sign before Lambda is not enough, nor is
    // the java.lang.invoke package by itself.
    const Row rows[] = {
        {"java.lang.invoke.LambdaForm$MH/0x0000000800c01000", true},
        {"java.lang.invoke.LambdaForm", true},
        {"app.Main$$Lambda$14/0x0000000800c0a000", true},
        {"app.Main$Lambda$1", false},
        {"java.lang.invoke.Lambda", false},
        {"app.Main", false},
    };
    for (const Row& r : rows) {
        // A new capture per row keeps one row's warning out of the next row's line count.
        LogCapture log;
        EXPECT_EQ(isNonRetransformableClass(ZString(r.name)), r.special) << r.name;
        const auto lines = log.messages();
        if (r.special) {
            ASSERT_EQ(lines.size(), 1u) << r.name;
            EXPECT_EQ(lines[0], std::string("warning: special class will not be retransformed: ") + r.name);
        } else {
            EXPECT_TRUE(lines.empty()) << r.name;
        }
    }
}

TEST(RetransformExclusion, LargeMethodClassesKeepEachNameOnce) {
    // A name no earlier run of this test added (the set lives as long as the process).
    static i32 round = 0;
    const ZString name(("app.Big" + std::to_string(round++)).c_str());
    // The set may already hold names from elsewhere in the process, so only the difference is
    // checked.
    const i32 before = largeMethodClasses.count;
    EXPECT_TRUE(largeMethodClasses.add(name));
    EXPECT_FALSE(largeMethodClasses.add(name));
    EXPECT_TRUE(largeMethodClasses.contains(name));
    EXPECT_EQ(largeMethodClasses.count, before + 1);
}

}  // namespace
