#include "foundation/AgentLog.h"

#include <time.h>

#include "foundation/Fatal.h"
#include "foundation/Version.h"

namespace LogConfig {
ZString& logDirectory = *new ZString();
ZString& logFilePath = *new ZString();
ZString& sessionName = *new ZString();
i32 sizeLimit = 1048576;
FILE* logFile = nullptr;
bool configured = false;
bool united = false;
bool quiet = false;
bool printProcesses = false;
bool stdErrOnly = false;
bool stdErrOnlyChecked = false;
bool logSysTime = false;
bool exitOnException = false;
bool consoleIsUtf8 = false;
}  // namespace LogConfig

namespace {

i64 monotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<i64>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Time of loading, for the line prefix.
const i64 loadTimeMs = monotonicMs();

}  // namespace

void writeLogLine(FILE* stream, const ZString& message, i64 uptimeMs) {
  std::fprintf(stream, "%s %d.%.3d: ", zor::kShortVersion, static_cast<int>(uptimeMs / 1000),
               static_cast<int>(uptimeMs % 1000));
  std::fwrite(message.text, 1, static_cast<size_t>(message.length), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}

void logMessage(const ZString& message, FILE* alsoTo) {
  if (message.length == 0) return;
  i64 now = monotonicMs() - loadTimeMs;
  if (LogConfig::logFile != nullptr) {
    writeLogLine(LogConfig::logFile, message, now);
  } else if (!LogConfig::quiet) {
    writeLogLine(stderr, message, now);
  }
  if (alsoTo != nullptr && !LogConfig::quiet) writeLogLine(alsoTo, message, now);
}

void logWithMemory(const ZString& message) {
  // The process memory figures are not known here yet.
  logMessage(ZString("[m: ? ?] ") + message, nullptr);
}

void logStackDump(const ZString& title) {
  ZString text("Stack dump");
  if (title.length != 0) {
    text.append(": ");
    text.append(title);
  }
  appendNativeStackTrace(text);
  logMessage(text, nullptr);
}
