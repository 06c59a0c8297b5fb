// Bad class bytes handed to the JVM through JNI DefineClass: the hook logs
// each case, leaves the class its bytes (the JVM's own verdict is that of a
// run without the agent) and transforms the next class as usual; no
// exception of any kind leaves the hook.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TransformJvmSupport.h"

namespace zortest {
namespace {

void badClassesRun(const std::string& agent, RunResult* result) {
    std::vector<std::string> argv = {javaExe(), "-Xverify:all", "-Xshare:off", "-Xcheck:jni",
                                     "-Dzorvane.jnitest.lib=" + jniTestLibrary()};
    if (!agent.empty()) argv.push_back(agent);
    for (const char* a : {"-cp", "", "com.zorvane.testprogs.BadClasses"}) argv.push_back(a);
    argv[argv.size() - 2] = programsClassPath();
    *result = run(argv);
}

TEST(BadInputJvm, EachCaseIsLoggedAndTheNextClassIsTransformed) {
    ASSERT_FALSE(jniTestLibrary().empty());
    TempDir dir;
    RunResult plain;
    RunResult agent;
    badClassesRun("", &plain);
    badClassesRun(agentArg(agentOptions(dir.path, "debug=bci")), &agent);
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    EXPECT_EQ(agent.exitCode, 0) << agent.err;
    EXPECT_EQ(agent.out, plain.out);
    EXPECT_FALSE(contains(agent.err, "WARNING")) << agent.err;
    EXPECT_TRUE(inOrder(plain.out, {"junk: java.lang.ClassFormatError", "good com.zorvane.testprogs.BadClasses$Good1 1",
                                    "truncated: java.lang.ClassFormatError", "good com.zorvane.testprogs.BadClasses$Good2 2",
                                    "undefined opcode: java.lang.VerifyError", "good com.zorvane.testprogs.BadClasses$Good3 3",
                                    "no name: defined com.zorvane.testprogs.BadClasses$Victim", "no name: value 12345",
                                    "good com.zorvane.testprogs.BadClasses$Good4 4",
                                    "no name, unknown constant: java.lang.ClassFormatError",
                                    "good com.zorvane.testprogs.BadClasses$Good5 5"}));
    const std::string log = agentLog(dir.path);
    // The good classes are rewritten (their constructors call); the
    // undefined opcode stops the tracing rewrite of the victim, which then
    // loads as it was.
    EXPECT_TRUE(inOrder(log, {"skipping non-CAFEBABE: app.Junk\n", "com.zorvane.testprogs.BadClasses$Good1",
                              "error: exception caught at Instrumentation.cpp:631\n",
                              "warning: the previous exception happened while processing "
                              "com/zorvane/testprogs/BadClasses$Victim\n",
                              "com.zorvane.testprogs.BadClasses$Good2",
                              "error at SwitchDetector:36: Wrong instruction opcode found: 203",
                              "error: exception caught at Instrumentation.cpp:631\n",
                              "warning: the previous exception happened while processing "
                              "com/zorvane/testprogs/BadClasses$Victim\n",
                              "com.zorvane.testprogs.BadClasses$Good3", "ClassFileLoadHook: [4] \n",
                              "com.zorvane.testprogs.BadClasses$Victim",
                              "com.zorvane.testprogs.BadClasses$Good4", "Unknown Constant Pool Info tag: 19\n",
                              "invalid class: NULL\n", "com.zorvane.testprogs.BadClasses$Good5"}));
    // The truncated class and the undefined opcode are the fatal errors:
    // their reports and nothing else.
    size_t caught = 0;
    for (const std::string& m : logMessages(log)) caught += contains(m, "error: exception caught") ? 1 : 0;
    EXPECT_EQ(caught, 2u);
}

TEST(BadInputJvm, ExitOnExceptionEndsTheProcessAtTheFirstCaughtError) {
    TempDir dir;
    RunResult agent;
    badClassesRun(agentArg(agentOptions(dir.path, "_exit_on_exception")), &agent);
    EXPECT_EQ(agent.exitCode, 1) << agent.err;
    EXPECT_TRUE(contains(agent.out, "good com.zorvane.testprogs.BadClasses$Good1 1"));
    EXPECT_FALSE(contains(agent.out, "truncated:"));
    EXPECT_TRUE(inOrder(agentLog(dir.path), {"error: exception caught at Instrumentation.cpp:631",
                                             "error: exiting immediately due to _exit_on_exception"}));
}

}  // namespace
}  // namespace zortest
