/*
 * Drives the fatal-error path and reads back what reaches the log. assertionFailed logs a message
 * with a native stack and then throws; reportCaughtException logs the place that caught the
 * exception and ends the process when so configured. Small parsers check the shape of lines whose
 * addresses and memory figures differ between runs. The output goes to a LogCapture or to a stream
 * put into LogConfig::logFile.
 */
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "foundation/LogCapture.h"

namespace {

std::string str(const ZString& s) { return std::string(s.text, static_cast<size_t>(s.length)); }

bool isHex16(const std::string& s) {
  if (s.size() != 16) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

// "    [<path>+0x<16 hex>]" or "    <16 hex>".
bool isFrameLine(const std::string& line) {
  if (line.rfind("    ", 0) != 0) return false;
  std::string rest = line.substr(4);
  if (rest.empty() || rest[0] != '[') return isHex16(rest);
  // Searched from the right, so a path that itself contains "+0x" still parses. plus > 1 demands
  // at least one character of path, and the check for the closing bracket comes before the
  // subtraction so that size - plus - 4 cannot wrap; it must leave 16 digits.
  size_t plus = rest.rfind("+0x");
  return plus != std::string::npos && plus > 1 && rest.back() == ']' &&
         isHex16(rest.substr(plus + 3, rest.size() - plus - 4));
}

// "[m: <n|?> <n|?>] " + text
bool isMemoryLine(const std::string& line, const std::string& text) {
  if (line.rfind("[m: ", 0) != 0) return false;
  size_t close = line.find("] ");
  if (close == std::string::npos || line.substr(close + 2) != text) return false;
  // For "[m: 12 ?] x" close is 8, so figures becomes the four characters "12 ?", split at the
  // blank into "12" and "?".
  std::string figures = line.substr(4, close - 4);
  size_t blank = figures.find(' ');
  if (blank == std::string::npos) return false;
  for (const std::string& f : {figures.substr(0, blank), figures.substr(blank + 1)}) {
    if (f == "?") continue;
    if (f.empty() || f.find_first_not_of("0123456789") != std::string::npos) return false;
  }
  return true;
}

std::string ownExecutable() {
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  // readlink writes no terminating NUL, so the length comes from n; a failure gives an empty
  // string.
  return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

TEST(Fatal, AssertionLogsPlaceMessageAndNativeStackThenThrows) {
  LogCapture log;
  EXPECT_THROW(assertionFailed("db is NULL", "Monitors", 173), ZORRuntimeException);
  std::string text = log.text();
  ASSERT_EQ(text.rfind("31.4-277 ", 0), 0u) << text;
  std::string head = "error at Monitors:173: db is NULL\n";
  size_t at = text.find(": ");
  ASSERT_EQ(text.substr(at + 2, head.size()), head) << text;
  // Every following line is a stack frame; ours are inside the test program.
  std::string rest = text.substr(at + 2 + head.size());
  int frames = 0;
  size_t pos = 0;
  while (pos < rest.size()) {
    size_t end = rest.find('\n', pos);
    std::string line = rest.substr(pos, end - pos);
    EXPECT_TRUE(isFrameLine(line)) << line;
    ++frames;
    pos = end == std::string::npos ? rest.size() : end + 1;
  }
  EXPECT_GT(frames, 2);
  EXPECT_LE(frames, 60);
  EXPECT_NE(rest.find("    [" + ownExecutable() + "+0x"), std::string::npos) << rest;

  EXPECT_EQ(fatalLineOf([] { fatalError(ZString("class_tag=0 at 5"), "Snap", 9); }),
            "error at Snap:9: class_tag=0 at 5");
  // A null assertion text is itself a failed string check.
  EXPECT_EQ(fatalLineOf([] { assertionFailed(nullptr, "DB", 1); }), "error at ZString:108: assertion failed");
}

TEST(Fatal, StackFrameTexts) {
  ZString path;
  u64 base = 0;
  findModuleOfAddress(reinterpret_cast<u64>(&ownExecutable), path, base);
  ASSERT_EQ(str(path), ownExecutable());

  ZString text;
  // 6699 is 0x1A2B, so the frame must show the offset from the module base, padded to 16 digits,
  // and not the absolute address.
  appendStackFrameText(text, base + 6699);
  EXPECT_EQ(str(text), "\n    [" + ownExecutable() + "+0x0000000000001A2B]");

  // A shared library is named by its own path.
  void* libcCall = dlsym(RTLD_DEFAULT, "pthread_mutex_lock");
  ASSERT_NE(libcCall, nullptr);
  ZString library;
  u64 libraryBase = 0;
  findModuleOfAddress(reinterpret_cast<u64>(libcCall), library, libraryBase);
  EXPECT_EQ(str(library).rfind('/', 0), 0u) << str(library);
  EXPECT_NE(str(library).find(".so"), std::string::npos) << str(library);
  EXPECT_NE(libraryBase, base);

  ZString outside;
  // Address 0x10 lies in no loaded module, so the bare form without path and brackets is expected.
  appendStackFrameText(outside, 0x10);
  EXPECT_EQ(str(outside), "\n    0000000000000010");
  EXPECT_EQ(str(toHex16(0xABCDEF0123456789ULL)), "ABCDEF0123456789");
}

TEST(Fatal, CaughtExceptionReport) {
  LogCapture log;
  reportCaughtException("CoreNatives", 812);
  auto lines = log.messages();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(isMemoryLine(lines[0], "error: exception caught at CoreNatives:812")) << lines[0];
  EXPECT_FALSE(isMemoryLine("[m: 1 x] error: exception caught at CoreNatives:812",
                            "error: exception caught at CoreNatives:812"));
}

TEST(FatalDeathTest, ExitOnExceptionEndsTheProcessWithCodeOne) {
  // The statement runs in a child process, so its LogConfig changes do not reach later tests. If
  // the report returned, the block would run to its end without exiting and the test would fail.
  EXPECT_EXIT(
      {
        LogConfig::logFile = stderr;
        LogConfig::configured = true;
        LogConfig::stdErrOnlyChecked = true;
        LogConfig::exitOnException = true;
        try {
          assertionFailed("assertion failed", "Unit", 1);
        } catch (const ZORRuntimeException&) {
          reportCaughtException("Boundary", 2);
        }
        std::fprintf(stderr, "still running\n");
      },
      testing::ExitedWithCode(1),
      "error: exception caught at Boundary:2\n.*error: exiting immediately due to _exit_on_exception");
}

// A log stream whose writes themselves raise a fatal error, as a failing log
// would: the fatal path must not recurse into the log.
struct FailingLog {
  int writes = 0;
  int nestedFatals = 0;
};

ssize_t failingWrite(void* cookie, const char*, size_t size) {
  auto* state = static_cast<FailingLog*>(cookie);
  ++state->writes;
  try {
    // Caught within this function, as an exception must not pass through the C library's stream
    // code that called it.
    assertionFailed("assertion failed", "AgentLog", 1);
  } catch (const ZORRuntimeException&) {
    ++state->nestedFatals;
  }
  return static_cast<ssize_t>(size);
}

TEST(Fatal, FailingLogDoesNotRecurse) {
  LogCapture log;
  FailingLog state;
  cookie_io_functions_t io{};
  io.write = failingWrite;
  FILE* failing = fopencookie(&state, "w", io);
  ASSERT_NE(failing, nullptr);
  LogConfig::logFile = failing;
  EXPECT_THROW(assertionFailed("assertion failed", "DB", 103), ZORRuntimeException);
  EXPECT_GE(state.writes, 1);
  // Each write raised one nested error and came back from it. Had that error been logged to the
  // same stream, it would have led to failingWrite again without end.
  EXPECT_EQ(state.nestedFatals, state.writes);

  // Afterwards the next fatal error is logged again.
  int before = state.writes;
  EXPECT_THROW(assertionFailed("assertion failed", "DB", 104), ZORRuntimeException);
  EXPECT_GT(state.writes, before);
  // The log is pointed back before fclose, so that no later message goes to a closed stream. state
  // is still alive then, which matters because the close may flush through failingWrite.
  LogConfig::logFile = log.file();
  std::fclose(failing);
}

}  // namespace
