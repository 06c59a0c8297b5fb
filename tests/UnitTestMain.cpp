// The main of every unit-test executable. Each test gets a directory of its
// own below the temporary directory: ZORVANE_HOME points there while it runs,
// so that the agent's log and settings folder (".zor") land there and not in
// the user's home, whether the tests run one per process (ctest) or all in
// one. The directory goes when the test ends, with the log file the test may
// have opened, and the log settings are put back as the test found them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "UnitTestIsolation.h"
#include "foundation/AgentLog.h"
#include "foundation/LogSettingsGuard.h"
#include "foundation/PlatformTestSupport.h"

namespace {

class TestDirectories : public ::testing::EmptyTestEventListener {
 public:
  void OnTestStart(const ::testing::TestInfo&) override { begin(); }
  void OnTestEnd(const ::testing::TestInfo&) override { end(); }

  void begin() {
    const char* home = std::getenv("ZORVANE_HOME");
    homeWasSet_ = home != nullptr;
    savedHome_ = home != nullptr ? home : "";
    dir_ = new ScratchDir();
    setenv("ZORVANE_HOME", dir_->path().c_str(), 1);
    LogLockGuard lock;
    settings_ = new LogSettingsGuard();
    closeLogFile();
    LogConfig::logDirectory = ZString();
  }

  void end() {
    if (dir_ == nullptr) return;
    {
      LogLockGuard lock;
      closeLogFile();
      delete settings_;
      settings_ = nullptr;
    }
    if (homeWasSet_) {
      setenv("ZORVANE_HOME", savedHome_.c_str(), 1);
    } else {
      unsetenv("ZORVANE_HOME");
    }
    delete dir_;
    dir_ = nullptr;
  }

 private:
  // The next message sets the log up afresh, as in a new process.
  static void closeLogFile() {
    if (LogConfig::logFile != nullptr) std::fclose(LogConfig::logFile);
    LogConfig::logFile = nullptr;
    LogConfig::logFilePath = ZString();
    LogConfig::configured = false;
  }

  ScratchDir* dir_ = nullptr;
  LogSettingsGuard* settings_ = nullptr;
  bool homeWasSet_ = false;
  std::string savedHome_;
};

TestDirectories* directories = nullptr;

}  // namespace

void endTestDirectoryBeforeExit() {
  if (directories != nullptr) directories->end();
}

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  directories = new TestDirectories();
  ::testing::UnitTest::GetInstance()->listeners().Append(directories);
  return RUN_ALL_TESTS();
}
