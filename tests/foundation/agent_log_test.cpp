/*
 * Checks the agent log from two sides: AgentLogFile tests call the logging functions in this
 * process, and AgentLogProcess tests run the probe program and examine what it leaves behind. An
 * in-process test typically changes LogConfig, clears configured so that the next message applies
 * the change, logs with standard error captured, and reads the files back. The helpers at the top
 * turn a directory into ordered names and a log text into messages without prefixes. LogConfig is
 * shared by the whole process, so the fixture saves it before a test and restores it afterwards.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/AgentLog.h"
#include "foundation/LogSettingsGuard.h"
#include "foundation/WinProcess.h"

namespace {

// Goes by the length and not by a terminator, so embedded NUL bytes survive.
std::string str(const ZString& text) { return std::string(text.text, (size_t)text.length); }

// A file that cannot be opened reads as an empty string, so a missing log shows up as missing
// messages in the caller's checks.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A newline at the end of the text adds no empty last line, while empty lines in the middle are
// kept: "a\n\nb\n" gives three lines.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  std::istringstream in(text);
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// Names of a directory's entries; numbered log files in the order of their numbers.
std::vector<std::string> listDir(const std::string& dir) {
  std::vector<std::string> names;
  // A directory that does not exist gives an empty list, which is how tests show that nothing was
  // created.
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    }
    closedir(d);
  }
  // Sorts by stem and number: "S.10.log" becomes ("S", 10) and follows "S.2.log", which plain text
  // order would put after it. Names without a number get -1 and are ordered by the whole name.
  // Tests that follow messages from file to file depend on this.
  auto key = [](const std::string& name) {
    std::smatch m;
    static const std::regex numbered("(.*)\\.([0-9]+)\\.log");
    if (std::regex_match(name, m, numbered)) return std::make_pair(m[1].str(), std::stoll(m[2].str()));
    return std::make_pair(name, -1LL);
  };
  std::sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) { return key(a) < key(b); });
  return names;
}

// Groups 1 and 2 are the seconds and milliseconds, group 3 is the message. The united form below
// puts the process id in front, which moves the message to group 4.
const std::regex kPrefixed("31\\.4-277 ([0-9]+)\\.([0-9]{3}): (.*)");
const std::regex kUnitedPrefixed("([0-9]+) 31\\.4-277 ([0-9]+)\\.([0-9]{3}): (.*)");

// The messages of the prefixed lines of a log text (continuation lines of
// multi-line messages are appended with "\n").
std::vector<std::string> messagesOf(const std::string& text, bool united = false) {
  std::vector<std::string> messages;
  for (const std::string& line : splitLines(text)) {
    std::smatch m;
    if (std::regex_match(line, m, united ? kUnitedPrefixed : kPrefixed)) {
      messages.push_back(m[united ? 4 : 3]);
    } else if (!messages.empty()) {
      messages.back() += "\n" + line;
    } else {
      // Text ahead of the first prefixed line is kept under a mark, so that a comparison fails
      // visibly and stray output is not dropped.
      messages.push_back("<unprefixed> " + line);
    }
  }
  return messages;
}

// Gives each test an empty log directory and a fresh log state, as at the
// first message of a process, and restores the state afterwards.
class AgentLogFile : public testing::Test {
 protected:
  std::string dir;
  std::string pid = std::to_string(getProcessId());

  void SetUp() override {
    // An array and not a pointer to a literal, because mkdtemp writes the final name into it.
    char pattern[] = "/tmp/zor-log-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    // The guard copies the settings when it is constructed, so it has to exist before the
    // assignments below. Being optional, it can be ended at a chosen point in TearDown. It leaves
    // out the open file and its path, which are therefore saved by hand.
    settings_.emplace();
    savedPath_ = LogConfig::logFilePath;
    savedFile_ = LogConfig::logFile;
    LogLockGuard guard;
    LogConfig::logDirectory = ZString(dir.c_str());
    LogConfig::sessionName = ZString("S");
    // Hides the file that was open before, which savedFile_ keeps. Tests and TearDown close
    // whatever they find in logFile, so it must not be that one.
    LogConfig::logFile = nullptr;
    LogConfig::sizeLimit = 1048576;
    // While this is false the next message works out its destination anew; tests clear it again
    // after changing the directory or the mode.
    LogConfig::configured = false;
    LogConfig::united = false;
    LogConfig::quiet = false;
    LogConfig::printProcesses = false;
    LogConfig::stdErrOnly = false;
    LogConfig::stdErrOnlyChecked = true;
    LogConfig::logSysTime = false;
    LogConfig::consoleIsUtf8 = false;
    // A value inherited from the developer's shell could switch the log to united mode and change
    // the file names and prefixes that the tests expect.
    unsetenv("ZORVANE_UNITED_LOG");
    unsetenv("Z_PS");
  }

  void TearDown() override {
    LogLockGuard guard;
    // The test's own file is closed before the saved pointer goes back, or its handle would be
    // lost. The settings follow while the lock is still held, and the directory is deleted last,
    // when the log no longer has a file open in it.
    if (LogConfig::logFile != nullptr) fclose(LogConfig::logFile);
    LogConfig::logFilePath = savedPath_;
    LogConfig::logFile = savedFile_;
    settings_.reset();
    unsetenv("ZORVANE_UNITED_LOG");
    std::string command = "rm -rf '" + dir + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
  }

  std::string path(const std::string& name) const { return dir + "/" + name; }
  // Outside united mode a file belongs to one process and carries its id, as in S-4711.log. United
  // files are numbered instead, S.1.log and onwards, and can be shared.
  std::string normalFile() const { return path("S-" + pid + ".log"); }

 private:
  std::optional<LogSettingsGuard> settings_;
  ZString savedPath_;
  FILE* savedFile_ = nullptr;
};

TEST_F(AgentLogFile, FirstMessageCreatesOwnerOnlyFileWithHeader) {
  testing::internal::CaptureStderr();
  logMessage(ZString("first"));
  logMessage(ZString("second"));
  std::string err = testing::internal::GetCapturedStderr();

  EXPECT_EQ(listDir(dir), std::vector<std::string>{"S-" + pid + ".log"});
  // Compared as a whole, so two messages must produce exactly one banner and no copy of themselves
  // on standard error.
  EXPECT_EQ(err, "[Zorvane Java Profiler 2031.4-b277] Log file: " + normalFile() + "\n");
  struct stat info {};
  ASSERT_EQ(stat(normalFile().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  std::string text = readFile(normalFile());
  std::vector<std::string> m = messagesOf(text);
  // Eight header messages come before the two that were logged.
  ASSERT_EQ(m.size(), 10u) << text;
  EXPECT_EQ(m[0], "Log file: " + normalFile());
  ZVector<ZString> args;
  getOwnCommandLine(args);
  std::string commandLine = "Command line:";
  // The command line is one message over several lines, with an argument per line indented by two
  // spaces. messagesOf joins such lines to the prefixed one before them, so the expected text is
  // built in the same form.
  for (i32 i = 0; i < args.size; i++) commandLine += "\n  " + str(args.get(i));
  EXPECT_EQ(m[1], commandLine);
  EXPECT_EQ(m[2], "Executable: " + str(getProcessPathByPid(getProcessId())));
  EXPECT_TRUE(std::regex_match(m[3], std::regex(".+; version .+; win64; 64-bit process"))) << m[3];
  EXPECT_TRUE(std::regex_match(m[4], std::regex("Today is 20[0-9]{6}"))) << m[4];
  EXPECT_EQ(m[5], "full_build_stamp: 2031.4.277 203104091517");
  EXPECT_EQ(m[6].rfind("Agent library path: ", 0), 0u);
  EXPECT_TRUE(std::regex_match(m[7], std::regex("getTimeNsInfo: \".+\""))) << m[7];
  EXPECT_EQ(m[8], "first");
  EXPECT_EQ(m[9], "second");

  // Every line carries the version and a time that never goes back.
  long long last = -1;
  for (const std::string& line : splitLines(text)) {
    std::smatch match;
    if (!std::regex_match(line, match, kPrefixed)) continue;
    // Joins both parts into milliseconds, 12.045 giving 12 * 1000 + 45 = 12045. Equal times are
    // accepted, as several lines can fall within one millisecond.
    long long ms = std::stoll(match[1]) * 1000 + std::stoll(match[2]);
    EXPECT_GE(ms, last);
    last = ms;
  }
}

TEST_F(AgentLogFile, EmptyMessageDoesNothing) {
  logMessage(ZString(""), stdout);
  EXPECT_TRUE(listDir(dir).empty());
  // Still false, so an empty message returns before the log is set up, and the first message with
  // text does that work.
  EXPECT_FALSE(LogConfig::configured);
}

TEST_F(AgentLogFile, ConsoleCopiesQuietAndStdErrOnly) {
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  logMessage(ZString("to both"), stdout);
  std::string out = testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(std::regex_match(out, std::regex("31\\.4-277 [0-9]+\\.[0-9]{3}: to both\\n"))) << out;

  // Quiet: the file only; no banner, nothing on the console streams.
  LogConfig::quiet = true;
  // Together with the new directory this makes the next message open a file below "quiet", so the
  // checks do not see the lines from the first part.
  LogConfig::configured = false;
  LogConfig::logDirectory = ZString((dir + "/quiet").c_str());
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  logMessage(ZString("hush"), stdout);
  logMessage(ZString("hush 2"), stderr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  std::vector<std::string> m = messagesOf(readFile(dir + "/quiet/S-" + pid + ".log"));
  ASSERT_GE(m.size(), 2u);
  // Counted from the end, because the header comes first and its length does not matter here.
  EXPECT_EQ(m[m.size() - 2], "hush");
  EXPECT_EQ(m.back(), "hush 2");

  // Standard error only: no file, no banner, no header; asked-for copies twice.
  LogConfig::quiet = false;
  fclose(LogConfig::logFile);  // as in a process where no file was ever opened
  LogConfig::logFile = nullptr;
  LogConfig::stdErrOnly = true;
  LogConfig::configured = false;
  LogConfig::logDirectory = ZString((dir + "/none").c_str());
  testing::internal::CaptureStderr();
  logMessage(ZString("one"));
  logMessage(ZString("two"), stderr);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(messagesOf(err), (std::vector<std::string>{"one", "two", "two"}));
  // Both entries stem from the earlier parts of the test. "none" is missing, so in this mode not
  // even the log directory is created.
  EXPECT_EQ(listDir(dir), (std::vector<std::string>{"S-" + pid + ".log", "quiet"}));
}

TEST_F(AgentLogFile, FileThatCannotBeCreated) {
  // New directories cannot be made below /proc, even by root, so creation fails whoever runs the
  // test. The hint differs with the source of the path: the logdir option in the first case, the
  // home directory in the second.
  struct {
    const char* logdir;
    const char* home;
    const char* hint;
  } cases[] = {
      {"/proc/zor-no-such-dir/logs", nullptr, "  Note: the log directory was altered using startup option 'logdir'"},
      {"", "/proc/zor-no-such-home", "  To specify alternate log directory use startup option 'logdir'"},
  };
  const char* home = getenv("ZORVANE_HOME");
  // A copy, because the setenv calls below may invalidate what getenv returned. The pointer is
  // afterwards only tested for null, to tell a variable that was unset from one that was empty.
  const std::string savedHome = home != nullptr ? home : "";
  for (auto& c : cases) {
    LogLockGuard guard;
    if (LogConfig::logFile != nullptr) fclose(LogConfig::logFile);
    LogConfig::logFile = nullptr;
    LogConfig::configured = false;
    LogConfig::logDirectory = ZString(c.logdir);
    if (c.home != nullptr) setenv("ZORVANE_HOME", c.home, 1);
    testing::internal::CaptureStderr();
    logMessage(ZString("still logged"));
    std::string err = testing::internal::GetCapturedStderr();
    if (home != nullptr) {
      setenv("ZORVANE_HOME", savedHome.c_str(), 1);
    } else {
      unsetenv("ZORVANE_HOME");
    }
    std::string expectedPath = c.home != nullptr ? std::string(c.home) + "/.zor/log/S-" + pid + ".log"
                                                 : std::string(c.logdir) + "/S-" + pid + ".log";
    std::vector<std::string> lines = splitLines(err);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "[Zorvane Java Profiler 2031.4-b277] Cannot create log file: " + expectedPath);
    EXPECT_EQ(lines[1], c.hint);
    // The header and the message go to standard error, without "Log file: ".
    std::vector<std::string> m = messagesOf(err.substr(lines[0].size() + lines[1].size() + 2));
    ASSERT_FALSE(m.empty());
    EXPECT_EQ(m.front().rfind("Command line:", 0), 0u);
    EXPECT_EQ(m.back(), "still logged");
    // The path is recorded even though opening it failed.
    EXPECT_EQ(str(LogConfig::logFilePath), expectedPath);
    // No retry until the settings change.
    testing::internal::CaptureStderr();
    logMessage(ZString("again"));
    // Exactly one message: neither the banner and hint nor the header is written a second time.
    EXPECT_EQ(messagesOf(testing::internal::GetCapturedStderr()), std::vector<std::string>{"again"});
  }
}

TEST_F(AgentLogFile, NormalModeNeverSwitchesForSize) {
  LogConfig::sizeLimit = 200;
  testing::internal::CaptureStderr();
  for (int i = 0; i < 100; i++) logMessage(ZString("a line that makes the file grow"));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(listDir(dir), std::vector<std::string>{"S-" + pid + ".log"});
  // The message has 31 characters, so 100 of them exceed 3000 bytes even without prefixes. The
  // limit of 200 is passed many times over, and still there is one file.
  EXPECT_GT(readFile(normalFile()).size(), 3000u);
}

void writeBytes(const std::string& path, size_t count) { std::ofstream(path) << std::string(count, 'x'); }

TEST_F(AgentLogFile, UnitedModeStartsAtTheHighestNumber) {
  // The highest number present is 3. With 10 bytes S.3.log is below the limit of 10241 and is
  // continued; with 20000 it is over, and the log starts S.4.log. The free number 2 is not used in
  // either case.
  struct {
    bool thirdOverLimit;
    const char* expectedFile;
  } cases[] = {{false, "S.3.log"}, {true, "S.4.log"}};
  for (auto& c : cases) {
    // A directory per case, so that the numbers left by one do not affect the other.
    std::string sub = dir + "/" + c.expectedFile + ".d";
    mkdir(sub.c_str(), 0700);
    writeBytes(sub + "/S.1.log", 20000);
    writeBytes(sub + "/S.3.log", c.thirdOverLimit ? 20000 : 10);
    // These three must not count: the first two have no number, and the third belongs to another
    // session and would otherwise raise the highest number to 9.
    writeBytes(sub + "/S.log", 1);
    writeBytes(sub + "/S.abc.log", 1);
    writeBytes(sub + "/Other.9.log", 1);
    LogLockGuard guard;
    if (LogConfig::logFile != nullptr) fclose(LogConfig::logFile);
    LogConfig::logFile = nullptr;
    LogConfig::logDirectory = ZString(sub.c_str());
    LogConfig::configured = false;
    LogConfig::sizeLimit = 10241;
    // Switches the mode through the environment, which is read when the log is configured.
    // TearDown removes the variable again.
    setenv("ZORVANE_UNITED_LOG", "1", 1);
    testing::internal::CaptureStderr();
    logMessage(ZString("united hello"));
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(LogConfig::united);
    EXPECT_EQ(str(LogConfig::logFilePath), sub + "/" + c.expectedFile);
    std::string text = readFile(sub + "/" + c.expectedFile);
    std::vector<std::string> m = messagesOf(text, true);
    ASSERT_FALSE(m.empty()) << text;
    // Only the last message is compared. The planted bytes in S.3.log end without a newline, so
    // the line that follows them has no prefix of its own to match.
    EXPECT_EQ(m.back(), "united hello");
    // The united prefix starts with the process id.
    std::smatch match;
    std::string last = splitLines(text).back();
    ASSERT_TRUE(std::regex_match(last, match, kUnitedPrefixed)) << last;
    EXPECT_EQ(match[1], pid);
  }
}

TEST_F(AgentLogFile, SwitchingFilesWritesBothWarnings) {
  // A change of the settings (as applyLogOptions makes) moves the log.
  testing::internal::CaptureStderr();
  logMessage(ZString("in the first file"));
  std::string first = normalFile();
  {
    // Both fields change under one lock, so that no other holder of it sees the new directory
    // while configured still says that nothing changed. The block ends before the next message.
    LogLockGuard guard;
    LogConfig::logDirectory = ZString((dir + "/second").c_str());
    LogConfig::configured = false;
  }
  logMessage(ZString("in the second file"));
  std::string err = testing::internal::GetCapturedStderr();
  std::string second = dir + "/second/S-" + pid + ".log";
  EXPECT_NE(err.find("Log file: " + second), std::string::npos);
  std::vector<std::string> a = messagesOf(readFile(first));
  // The old file ends with a warning and the new one names its predecessor ahead of the rest of
  // the header, so a reader can follow the log in both directions.
  EXPECT_EQ(a.back(), "warning: log file will be changed");
  EXPECT_EQ(a[a.size() - 2], "in the first file");
  std::vector<std::string> b = messagesOf(readFile(second));
  ASSERT_GE(b.size(), 3u);
  EXPECT_EQ(b[0], "Log file: " + second);
  EXPECT_EQ(b[1], "warning: log file changed from " + first);
  EXPECT_EQ(b.back(), "in the second file");
}

TEST_F(AgentLogFile, UnitedModeMovesOnPastTheSizeLimit) {
  LogConfig::united = true;
  LogConfig::sizeLimit = 2500;
  testing::internal::CaptureStderr();
  for (int i = 0; i < 300; i++) logMessage(ZString(("line " + std::to_string(i)).c_str()));
  testing::internal::GetCapturedStderr();
  std::vector<std::string> files = listDir(dir);
  ASSERT_GE(files.size(), 3u);
  // Runs on across the files, so a message lost, doubled or moved at a switch breaks the sequence.
  int next = 0;
  // Builds the names from the count and does not take them from the list, which proves that the
  // numbers run from 1 without a gap.
  for (size_t f = 1; f <= files.size(); f++) {
    std::string name = "S." + std::to_string(f) + ".log";
    ASSERT_NE(std::find(files.begin(), files.end(), name), files.end()) << name;
    std::vector<std::string> m = messagesOf(readFile(path(name)), true);
    EXPECT_EQ(m[0], "Log file: " + path(name));
    if (f > 1) {
      EXPECT_EQ(m[1], "warning: log file changed from " + path("S." + std::to_string(f - 1) + ".log"));
    }
    if (f < files.size()) {
      EXPECT_EQ(m.back(), "warning: log file will be changed");
    }
    for (const std::string& line : m) {
      if (line.rfind("line ", 0) == 0) {
        EXPECT_EQ(line, "line " + std::to_string(next++));
      }
    }
  }
  // Catches messages missing at the very end, which the comparison inside the loop cannot notice.
  EXPECT_EQ(next, 300);
}

// A header larger than the limit (a long process list) must not make the
// log move on while it is written, nor before the message that opened it.
TEST_F(AgentLogFile, UnitedHeaderLargerThanTheLimit) {
  LogConfig::united = true;
  LogConfig::printProcesses = true;
  LogConfig::sizeLimit = 100;
  testing::internal::CaptureStderr();
  for (int i = 0; i < 3; i++) logMessage(ZString(("message " + std::to_string(i)).c_str()));
  testing::internal::GetCapturedStderr();
  std::vector<std::string> files = listDir(dir);
  // The header alone exceeds 100 bytes, so messages 1 and 2 each find a full file and open the
  // next. More files would mean that a header had caused a switch, fewer that a full file was used
  // again.
  ASSERT_EQ(files.size(), 3u);
  for (int i = 0; i < 3; i++) {
    std::vector<std::string> m = messagesOf(readFile(path(files[i])), true);
    ASSERT_GE(m.size(), 2u);
    EXPECT_EQ(m[0], "Log file: " + path("S." + std::to_string(i + 1) + ".log"));
    // In the first two files the warning about the change follows the message, which is then
    // second to last. The third file was not left, so there it is last.
    EXPECT_EQ(m[m.size() - (i < 2 ? 2 : 1)], "message " + std::to_string(i));
  }
}

// The log directory may be shared (logdir=/tmp/...) and the file names are
// predictable: a link or another user's file planted under the name must
// not receive the log, which holds command lines.
TEST_F(AgentLogFile, NeverWritesThroughPlantedLinksOrIntoOtherUsersFiles) {
  std::string victim = path("victim");
  std::ofstream(victim) << "keep";

  // Normal mode: the planted name cannot be used, the log goes to stderr.
  ASSERT_EQ(symlink(victim.c_str(), normalFile().c_str()), 0);
  testing::internal::CaptureStderr();
  logMessage(ZString("secret command line"));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(readFile(victim), "keep");
  // Without a usable file the log keeps no handle, and it does not fall back to another name.
  EXPECT_EQ(LogConfig::logFile, nullptr);
  EXPECT_EQ(splitLines(err).at(0), "[Zorvane Java Profiler 2031.4-b277] Cannot create log file: " + normalFile());
  // The two nested searches step over the banner and the hint, leaving the log lines.
  EXPECT_EQ(messagesOf(err.substr(err.find('\n', err.find('\n') + 1) + 1)).back(), "secret command line");

  // United mode: the planted numbers are skipped.
  {
    LogLockGuard guard;
    LogConfig::united = true;
    LogConfig::configured = false;
  }
  // Planted before the next message, as that is when the log, no longer configured, picks a
  // number.
  ASSERT_EQ(symlink(victim.c_str(), path("S.1.log").c_str()), 0);
  std::ofstream(path("S.2.log")) << "";
  // With the owner changed, S.2.log counts as another user's file. Where chown is refused it stays
  // our own empty file, which the log may use, so the expected name depends on this result.
  bool otherOwner = chown(path("S.2.log").c_str(), 65534, 65534) == 0;  // needs root
  testing::internal::CaptureStderr();
  logMessage(ZString("united secret"));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(readFile(victim), "keep");
  const char* expected = otherOwner ? "S.3.log" : "S.2.log";
  EXPECT_EQ(str(LogConfig::logFilePath), path(expected));
  if (otherOwner) {
    // The foreign file must be untouched, not just left out as the final choice.
    EXPECT_EQ(readFile(path("S.2.log")), "");
  }
  EXPECT_EQ(messagesOf(readFile(path(expected)), true).back(), "united secret");
}

TEST_F(AgentLogFile, ProcessListInTheHeader) {
  LogConfig::printProcesses = true;
  testing::internal::CaptureStderr();
  logMessage(ZString("after the list"));
  testing::internal::GetCapturedStderr();
  std::vector<std::string> m = messagesOf(readFile(normalFile()));
  // The eight usual header messages, the process list and the logged message. The list sits at
  // index 7, just before getTimeNsInfo.
  ASSERT_EQ(m.size(), 10u);
  const std::string& ps = m[7];
  EXPECT_TRUE(std::regex_search(ps, std::regex("^DebugPS: [0-9]+ processes:\n"))) << ps;
  // A star marks the logging process in the list, where other entries have a blank.
  EXPECT_NE(ps.find("\n* " + pid + " "), std::string::npos) << ps;
  EXPECT_NE(ps.find("\n  1"), std::string::npos) << ps;  // init, another process
  EXPECT_EQ(m[8].rfind("getTimeNsInfo: ", 0), 0u);
}

TEST_F(AgentLogFile, SessionNameIsMadeSafeForFileNames) {
  // Path separators, characters that Windows forbids in file names, and control characters become
  // one dash apiece, so the length stays the same. Spaces, dots and UTF-8 bytes beyond ASCII pass
  // through.
  struct {
    const char* name;
    const char* safe;
  } cases[] = {
      {"a:b", "a-b"},
      {"x\\y/z<w>v|u\"t:s?r*q", "x-y-z-w-v-u-t-s-r-q"},
      {"tab\there\x01", "tab-here-"},
      {"caf\xC3\xA9 ok.1", "caf\xC3\xA9 ok.1"},
  };
  for (auto& c : cases) EXPECT_EQ(str(sanitizeFileName(ZString(c.name))), c.safe) << c.name;

  LogConfig::sessionName = ZString("a:b");
  testing::internal::CaptureStderr();
  logMessage(ZString("x"));
  testing::internal::GetCapturedStderr();
  // The cleaned name is used for the file itself, and the process id is added after it.
  EXPECT_EQ(listDir(dir), std::vector<std::string>{"a-b-" + pid + ".log"});
}

TEST_F(AgentLogFile, LinePrefixes) {
  FILE* file = tmpfile();
  ASSERT_NE(file, nullptr);
  // Returns what was written since the previous call and empties the file, so a check sees one
  // line only.
  auto written = [&] {
    fflush(file);
    std::string text;
    rewind(file);
    char buffer[512];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
    // Moves back to the start before the file is cut to zero length. Otherwise the next line would
    // be written at the old offset, behind a gap of NUL bytes.
    rewind(file);
    EXPECT_EQ(ftruncate(fileno(file), 0), 0);
    return text;
  };
  // The last argument is a time in milliseconds, shown as seconds with three decimals: 12045 gives
  // 12.045, and 5 is padded to 0.005.
  writeLogLine(file, ZString("Agent attached"), 12045);
  EXPECT_EQ(written(), "31.4-277 12.045: Agent attached\n");
  writeLogLine(file, ZString("x"), 3007);
  EXPECT_EQ(written(), "31.4-277 3.007: x\n");
  writeLogLine(file, ZString("y"), 5);
  EXPECT_EQ(written(), "31.4-277 0.005: y\n");
  // Raw bytes go to the file, an embedded NUL included.
  writeLogLine(file, ZString("a\0b", 3), 0);
  // The length is spelled out because the NUL would end the literal early: 16 bytes of prefix, 3
  // of text and the newline make 20.
  EXPECT_EQ(written(), std::string("31.4-277 0.000: a\0b\n", 20));

  // The united form only on the log file itself.
  LogConfig::united = true;
  // The process id is added when the target stream is the one in logFile. With logFile null again,
  // the same call on standard error writes the plain prefix although united is still set.
  LogConfig::logFile = file;
  writeLogLine(file, ZString("u"), 3007);
  EXPECT_EQ(written(), pid + " 31.4-277 3.007: u\n");
  // Also keeps TearDown from closing the stream a second time, since the test closes it below.
  LogConfig::logFile = nullptr;
  testing::internal::CaptureStderr();
  writeLogLine(stderr, ZString("c"), 3007);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "31.4-277 3.007: c\n");

  LogConfig::united = false;
  // Puts the date and time of day between the elapsed time and the colon.
  LogConfig::logSysTime = true;
  writeLogLine(file, ZString("t"), 3007);
  std::string timed = written();
  EXPECT_TRUE(std::regex_match(
      timed, std::regex("31\\.4-277 3\\.007 [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}: t\\n")))
      << timed;
  fclose(file);
}

TEST_F(AgentLogFile, ConsoleFormOfTexts) {
  // Turns off the conversion to the console's character set, so that the cases show only what
  // happens to NUL.
  LogConfig::consoleIsUtf8 = true;
  // A NUL appears as a dot, both as a plain byte and as the pair C0 80 that modified UTF-8 uses
  // for it; two pairs give two dots. A C0 at the very end has no partner and stays as it is.
  struct {
    std::string text;
    std::string shown;
  } cases[] = {
      {std::string("a\0b", 3), "a.b"},    {"x\xC0\x80y", "x.y"},
      {"\xC0\x80\xC0\x80", ".."},         {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"trailing \xC0", "trailing \xC0"},
  };
  for (auto& c : cases) {
    testing::internal::CaptureStdout();
    // Passed with its length, as the first case contains a NUL.
    writeConsole(stdout, ZString(c.text.data(), (i32)c.text.size()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.shown);
  }
}

TEST_F(AgentLogFile, MemoryAndStackReports) {
  testing::internal::CaptureStderr();
  logWithMemory(ZString("error: exception caught at X:1"));
  logStackDump(ZString("why"));
  // With an empty reason the colon is left out as well, so the message starts with "Stack dump"
  // alone.
  logStackDump(ZString(""));
  testing::internal::GetCapturedStderr();
  std::vector<std::string> m = messagesOf(readFile(normalFile()));
  ASSERT_GE(m.size(), 3u);
  EXPECT_TRUE(std::regex_match(m[m.size() - 3], std::regex("\\[m: [0-9]+ [0-9]+\\] error: exception caught at X:1")))
      << m[m.size() - 3];
  // The frames are indented continuation lines, which messagesOf joins to the first, so a whole
  // dump counts as one message.
  EXPECT_EQ(m[m.size() - 2].rfind("Stack dump: why\n    ", 0), 0u) << m[m.size() - 2];
  EXPECT_EQ(m.back().rfind("Stack dump\n    ", 0), 0u) << m.back();
}

// Many threads logging at once, in united mode with files switching under
// them: every line arrives exactly once and whole.
TEST_F(AgentLogFile, ConcurrentLoggingLosesAndInterleavesNothing) {
  for (bool united : {false, true}) {
    // A directory per mode, so that the files of one round are not read or counted in the other.
    std::string sub = dir + (united ? "/united" : "/normal");
    {
      LogLockGuard guard;
      if (LogConfig::logFile != nullptr) fclose(LogConfig::logFile);
      LogConfig::logFile = nullptr;
      LogConfig::logDirectory = ZString(sub.c_str());
      LogConfig::united = united;
      LogConfig::sizeLimit = 32768;
      LogConfig::configured = false;
    }
    constexpr int kThreads = 8;
    constexpr int kLines = 1500;
    // Holds the threads back until all have been started, so that they compete from their first
    // lines and do not run one after another.
    std::atomic<bool> go{false};
    testing::internal::CaptureStderr();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
      threads.emplace_back([t, &go] {
        while (!go.load()) std::this_thread::yield();
        for (int k = 0; k < kLines; k++) {
          // The run of k % 50 signs and the closing bar make damage visible: a line cut short or
          // mixed with another has the wrong length or no longer matches the payload pattern.
          logMessage(ZString(
              ("T" + std::to_string(t) + " L" + std::to_string(k) + " " + std::string(k % 50, '=') + "|").c_str()));
        }
      });
    }
    go = true;
    for (std::thread& t : threads) t.join();
    testing::internal::GetCapturedStderr();

    // The line number expected next from each thread.
    std::vector<int> next(kThreads, 0);
    size_t files = 0;
    // The empty group stands in for the process id, so the message is group 2 in both modes.
    const std::regex line(united ? "([0-9]+) 31\\.4-277 [0-9]+\\.[0-9]{3}: (.*)"
                                 : "()31\\.4-277 [0-9]+\\.[0-9]{3}: (.*)");
    const std::regex payload("T([0-9]+) L([0-9]+) (=*)\\|");
    // Needs the numeric order of listDir: with S.10.log read before S.2.log, the sequence check
    // would fail on a correct log.
    for (const std::string& name : listDir(sub)) {
      files++;
      for (const std::string& text : splitLines(readFile(sub + "/" + name))) {
        std::smatch m;
        if (!std::regex_match(text, m, line)) {
          // Only continuation lines of the header's command line stand alone.
          EXPECT_EQ(text.rfind("  ", 0), 0u) << text;
          continue;
        }
        std::string message = m[2];
        std::smatch p;
        if (!std::regex_match(message, p, payload)) continue;
        int t = std::stoi(p[1]);
        int k = std::stoi(p[2]);
        // Stops the test before t is used as an index into next.
        ASSERT_LT(t, kThreads);
        EXPECT_EQ(k, next[t]) << "thread " << t;  // each thread's lines in order, none lost or doubled
        EXPECT_EQ(p[3].length(), (size_t)(k % 50));
        // Carries on from the number found, so that one missing line is reported once and not
        // again for those after it.
        next[t] = k + 1;
      }
    }
    // Finds lines lost at the end of a thread's run, where no later line reveals the gap.
    for (int t = 0; t < kThreads; t++) EXPECT_EQ(next[t], kLines) << "thread " << t;
    if (united) {
      // The 12000 lines average more than 50 bytes, over 600000 in all, so a limit of 32768 forces
      // many more switches than this asks for.
      EXPECT_GT(files, 3u);
    } else {
      EXPECT_EQ(files, 1u);
    }
  }
}

// A separate process, as the agent runs in a JVM: it applies the log options
// and writes a real log file.
class AgentLogProcess : public testing::Test {
 protected:
  std::string dir;
  std::string probe;

  void SetUp() override {
    // The path comes from a macro defined outside the code. Checking it here makes a probe that
    // was not built fail with its path and not with a puzzling shell error.
    probe = ZOR_LOG_PROBE;
    ASSERT_EQ(access(probe.c_str(), X_OK), 0) << probe;
    char pattern[] = "/tmp/zor-log-probe-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override { EXPECT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0); }

  // Runs the probe with the given shell words; returns its standard error.
  std::string run(const std::string& environment, const std::string& words) {
    // Lies in the test's directory but is deleted once read, so that listings afterwards contain
    // only what the probe created.
    std::string errFile = dir + "/stderr.txt";
    std::string command = environment + " '" + probe + "' " + words + " 2>'" + errFile + "' >/dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::string err = readFile(errFile);
    unlink(errFile.c_str());
    return err;
  }
};

TEST_F(AgentLogProcess, WritesARealLogFile) {
  std::string err = run("env -u ZORVANE_UNITED_LOG -u Z_PS",
                        "'logdir=" + dir + "/logs,sessionname=probe{ZOR_X}' hello 'two words'");
  std::vector<std::string> files = listDir(dir + "/logs");
  ASSERT_EQ(files.size(), 1u);
  std::smatch name;
  // The name comes from "probe{ZOR_X}" in the options; the part in braces leaves nothing behind.
  // The number is the probe's process id, which the test does not know beforehand.
  ASSERT_TRUE(std::regex_match(files[0], name, std::regex("probe-([0-9]+)\\.log"))) << files[0];
  std::string logPath = dir + "/logs/" + files[0];
  EXPECT_EQ(err, "[Zorvane Java Profiler 2031.4-b277] Log file: " + logPath + "\n");
  struct stat info {};
  ASSERT_EQ(stat(logPath.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  std::string text = readFile(logPath);
  std::vector<std::string> lines = splitLines(text);
  std::vector<std::string> m = messagesOf(text);
  ASSERT_EQ(m.size(), 10u) << text;
  EXPECT_EQ(m[0], "Log file: " + logPath);
  // The options appear as they were passed, with the braces unexpanded, unlike in the file name.
  EXPECT_EQ(m[1], "Command line:\n  " + probe + "\n  logdir=" + dir +
                      "/logs,sessionname=probe{ZOR_X}\n  hello\n  two words");
  char resolved[4096];
  // The log reports the executable with links resolved, so the path given to the shell is resolved
  // before the comparison.
  ASSERT_NE(realpath(probe.c_str(), resolved), nullptr);
  EXPECT_EQ(m[2], std::string("Executable: ") + resolved);
  EXPECT_TRUE(std::regex_match(m[3], std::regex("[^;]+; version [^;]+; win64; 64-bit process"))) << m[3];
  EXPECT_TRUE(std::regex_match(m[4], std::regex("Today is [0-9]{8}")));
  EXPECT_EQ(m[5], "full_build_stamp: 2031.4.277 203104091517");
  // Here the log code runs from the probe itself, so the library path is that of the executable.
  EXPECT_EQ(m[6], std::string("Agent library path: ") + resolved);
  EXPECT_TRUE(std::regex_match(m[7], std::regex("getTimeNsInfo: \"[^\"]+\"")));
  EXPECT_EQ(m[8], "hello");
  EXPECT_EQ(m[9], "two words");
  // The elapsed time starts near zero in a new process, so the first line has to fall within its
  // first second.
  EXPECT_TRUE(std::regex_match(lines[0], std::regex("31\\.4-277 0\\.[0-9]{3}: Log file: .*")));
  EXPECT_TRUE(std::regex_match(lines.back(), std::regex("31\\.4-277 [0-9]+\\.[0-9]{3}: two words")));
}

TEST_F(AgentLogProcess, StandardErrorOnlySwitches) {
  for (const char* flag : {"-Dzv.logger.stdErrOnly=true", "-host-server"}) {
    // The flag reaches the probe as an ordinary message, so it is logged first, while its mere
    // presence on the command line switches the mode. "both" appears twice, once as the log line
    // and once as the requested copy.
    std::string err = run("", "'logdir=" + dir + "/logs' '" + flag + "' '!err:both'");
    EXPECT_TRUE(listDir(dir).empty()) << flag;
    EXPECT_EQ(messagesOf(err), (std::vector<std::string>{flag, "both", "both"})) << err;
  }
  // Quiet as well: nothing at all.
  std::string err = run("", "'logdir=" + dir + "/logs,quiet' -host-server '!err:x'");
  EXPECT_EQ(err, "");
}

TEST_F(AgentLogProcess, ConsoleCharacterSet) {
  // Text for the console is converted to the console's character set unless
  // the JVM's file encoding is UTF-8; the file always gets the bytes.
  const std::string text = "caf\xC3\xA9 \xE2\x82\xAC\xE2\x82\xAC";
  struct {
    const char* environment;
    const char* extra;
    std::string shown;
  } cases[] = {
      {"env LC_ALL=C", "", "caf? ??"},
      {"env LC_ALL=C.UTF-8", "", text},
      {"env LC_ALL=C", "-Dfile.encoding=UTF-8", text},
      {"env LC_ALL=C", "-Dfile.encoding=Cp1252", "caf? ??"},
  };
  for (auto& c : cases) {
    std::string err = run(c.environment, "'logdir=" + dir + "/logs' " + c.extra + " '!err:" + text + "'");
    std::vector<std::string> lines = splitLines(err);
    ASSERT_FALSE(lines.empty());
    // Only the last line is taken, since the banner and, in two cases, the logged JVM option come
    // before it.
    EXPECT_EQ(messagesOf(lines.back()), std::vector<std::string>{c.shown}) << c.environment << " " << c.extra;
    std::vector<std::string> logged = messagesOf(readFile(dir + "/logs/" + listDir(dir + "/logs").back()));
    EXPECT_EQ(logged.back(), text);
    // Removed after each case, so that the next one again finds a single log file.
    EXPECT_EQ(std::system(("rm -rf '" + dir + "/logs'").c_str()), 0);
  }
}

TEST_F(AgentLogProcess, UnitedLogOfSeveralProcesses) {
  // Four processes of one session share the numbered files; no line is lost.
  std::string words =
      "'logdir=" + dir + "/logs,united_log,sessionname=shared,log_file_size_limit=20000' '!threads:4:300'";
  // The trailing ampersand runs the four probes at the same time. The shell's status after wait
  // says nothing about theirs, so a probe that failed shows up in the counts below.
  std::string command;
  for (int i = 0; i < 4; i++) command += "'" + probe + "' " + words + " 2>/dev/null & ";
  command += "wait";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::map<std::string, int> perProcess;
  // Holds process id and message together, as the four processes write the same texts. An insert
  // that finds its key present means a doubled line.
  std::set<std::string> seen;
  for (const std::string& name : listDir(dir + "/logs")) {
    EXPECT_TRUE(std::regex_match(name, std::regex("shared\\.[0-9]+\\.log"))) << name;
    for (const std::string& line : splitLines(readFile(dir + "/logs/" + name))) {
      std::smatch m;
      if (!std::regex_match(line, m, kUnitedPrefixed)) {
        EXPECT_EQ(line.rfind("  ", 0), 0u) << line;
        continue;
      }
      std::string message = m[4];
      // Skips the headers and the warnings about file changes, whose number depends on how the
      // processes interleave.
      if (message.find(" payload") == std::string::npos) continue;
      EXPECT_TRUE(std::regex_match(message, std::regex("T[0-3] L[0-9]+ payload"))) << line;
      EXPECT_TRUE(seen.insert(std::string(m[1]) + " " + message).second) << line;
      perProcess[m[1]]++;
    }
  }
  // With four ids and 4 threads * 300 lines = 1200 for each, lines that vanish at a switch made by
  // another process are noticed.
  EXPECT_EQ(perProcess.size(), 4u);
  for (auto& [process, count] : perProcess) EXPECT_EQ(count, 1200) << process;
}

}  // namespace
