#pragma once

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

// Removes the running test's directory (see UnitTestMain.cpp) now: for a
// process that ends without returning to the test runner.
void endTestDirectoryBeforeExit();

// Reports the failed expectations of a fresh process on standard error, the
// only output its parent shows (the child of a death test prints no results
// of its own); true when there was one.
inline bool reportFreshProcessFailures(const ::testing::TestPartResultArray& results) {
  bool failed = false;
  for (int i = 0; i < results.size(); i++) {
    const ::testing::TestPartResult& r = results.GetTestPartResult(i);
    if (!r.failed()) continue;
    failed = true;
    std::fprintf(stderr, "%s:%d: Failure\n%s\n", r.file_name() != nullptr ? r.file_name() : "?", r.line_number(),
                 r.message());
  }
  std::fflush(stderr);
  return failed;
}

// Runs the statements in a process of their own that starts afresh: the test
// binary is executed again for this test alone and runs the statements
// there. For checks of what only a new process shows (the database as
// start-up builds it, ids handed out from the first one on), whatever the
// tests before this one left in this process. A failed expectation in the
// statements fails the test and is shown with it.
#define ZOR_IN_FRESH_PROCESS(statements)                                                             \
  do {                                                                                               \
    const std::string zorSavedDeathTestStyle = GTEST_FLAG_GET(death_test_style);                      \
    GTEST_FLAG_SET(death_test_style, "threadsafe");                                                  \
    EXPECT_EXIT(                                                                                     \
        {                                                                                            \
          ::testing::TestPartResultArray results;                                                    \
          bool failed;                                                                               \
          {                                                                                          \
            ::testing::ScopedFakeTestPartResultReporter reporter(                                    \
                ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &results);       \
            [&] { statements; }();                                                                   \
          }                                                                                          \
          failed = reportFreshProcessFailures(results);                                              \
          endTestDirectoryBeforeExit();                                                              \
          _exit(failed ? 1 : 0);                                                                     \
        },                                                                                           \
        ::testing::ExitedWithCode(0), "");                                                           \
    GTEST_FLAG_SET(death_test_style, zorSavedDeathTestStyle);                                        \
  } while (0)
