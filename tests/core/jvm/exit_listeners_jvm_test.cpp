// Process-exit listeners in a real JVM under a low descriptor limit: many
// registrations on few processes cost one watch per process, the program's
// own file opens still work, and every registration is answered.

#include <gtest/gtest.h>

#include "JvmRunner.h"

using namespace zortest;

TEST(ExitListenersJvm, ManyRegistrationsOnFewProcessesUnderALowDescriptorLimit) {
    TempDir dir;
    const std::string options = "_no_java_version_check,logdir=" + dir.path + ",tmpdir=" + dir.path;
    // 1500 registrations on 3 processes, then 300 files opened at once, all
    // within 512 descriptors.
    RunResult r = run({javaExe(), agentArg(options), "-cp", programsClassPath(),
                       "com.zorvane.testprogs.ExitListenerLoad", "3", "500", "300", dir / "scratch"},
                      {}, kHungSeconds, "ulimit -n 512;");
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    const auto f = factsOf(r.out);
    EXPECT_LE(number(f, "threads.added"), 1) << "one watcher thread, not one per registration";
    EXPECT_EQ(fact(f, "opens"), "300/300");
    EXPECT_EQ(fact(f, "openFailure"), "none");
    EXPECT_EQ(fact(f, "answered"), "1500/1500");
    EXPECT_EQ(fact(f, "answeredTwice"), "0");
    EXPECT_EQ(fact(f, "badCodes"), "0");
    EXPECT_EQ(fact(f, "outOfOrder"), "0") << "the registrations of a process are answered in their order";
}
