#pragma once

// The end of the main function of a test binary whose embedded JVM runs the
// agent itself (tests/EmbeddedJvm.h): the main thread gets its thread record
// when the JVM did not report its start, the tests run, the agent log is
// shown when one failed, and the process ends at once with the tests'
// result (the JVM is not destroyed).

#include <gtest/gtest.h>
#include <jni.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "JvmRunner.h"
#include "core/JvmtiAgent.h"
#include "database/ThreadInfo.h"
#include "foundation/JavaGlobals.h"
#include "foundation/WinTime.h"

namespace zortest {

[[noreturn]] inline void runTestsInEmbeddedAgent(JNIEnv* env, const std::string& logDir) {
  if (threadInfoOf(env, nullptr) == nullptr) {
    jthread current = nullptr;
    mainEnv->GetCurrentThread(&current);
    registerThread(env, current, duplicateCurrentThreadHandle(), static_cast<i64>(syscall(SYS_gettid)));
  }
  const int result = RUN_ALL_TESTS();
  if (result != 0) std::fprintf(stderr, "agent log:\n%s\n", agentLog(logDir).c_str());
  std::fflush(stdout);
  std::fflush(stderr);
  std::system(("rm -rf '" + logDir + "'").c_str());
  std::_Exit(result);
}

}  // namespace zortest
