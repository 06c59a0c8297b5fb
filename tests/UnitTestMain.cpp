// The main of every unit-test executable. Each test gets a directory of its
// own below the temporary directory: ZORVANE_HOME points there while it runs,
// so that the agent's log and settings folder (".zor") land there and not in
// the user's home, whether the tests run one per process (ctest) or all in
// one. The directory goes when the test ends, with the log file the test may
// have opened, and the log settings are put back as the test found them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "UnitTestIsolation.h"
#include "foundation/AgentLog.h"
#include "foundation/LogSettingsGuard.h"
#include "foundation/PlatformTestSupport.h"

namespace {

class TestDirectories : public ::testing::EmptyTestEventListener {
 public:
  // The runner deletes its listeners at exit, also in the child of a death
  // test that exits: only the process that made the directory removes it.
  ~TestDirectories() override {
    if (!dir_.empty() && getpid() == owner_) ScratchDir::removeTree(dir_);
  }

  void OnTestStart(const ::testing::TestInfo&) override { begin(); }
  void OnTestEnd(const ::testing::TestInfo&) override { end(); }

  void begin() {
    const char* home = std::getenv("ZORVANE_HOME");
    homeWasSet_ = home != nullptr;
    savedHome_ = home != nullptr ? home : "";
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && tmp[0] != 0 ? tmp : "/tmp") + "/zor-test-XXXXXX";
    dir_ = mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
    owner_ = getpid();
    setenv("ZORVANE_HOME", dir_.c_str(), 1);
    LogLockGuard lock;
    settings_.emplace();
    closeLogFile();
    LogConfig::logDirectory = ZString();
  }

  void end() {
    if (!settings_.has_value()) return;
    {
      LogLockGuard lock;
      closeLogFile();
      settings_.reset();
    }
    if (homeWasSet_) {
      setenv("ZORVANE_HOME", savedHome_.c_str(), 1);
    } else {
      unsetenv("ZORVANE_HOME");
    }
    if (getpid() == owner_) ScratchDir::removeTree(dir_);
    dir_.clear();
  }

 private:
  // The next message sets the log up afresh, as in a new process.
  static void closeLogFile() {
    if (LogConfig::logFile != nullptr) std::fclose(LogConfig::logFile);
    LogConfig::logFile = nullptr;
    LogConfig::logFilePath = ZString();
    LogConfig::configured = false;
  }

  std::string dir_;
  pid_t owner_ = 0;
  std::optional<LogSettingsGuard> settings_;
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
