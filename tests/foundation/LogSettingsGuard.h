#pragma once

#include "foundation/AgentLog.h"
#include "foundation/Types.h"
#include "foundation/ZString.h"

// Saves the log settings for the life of the object and puts them back at
// its end. The open log file (logFile, logFilePath) is not among them: whoever
// changes that closes and restores it.
class LogSettingsGuard {
 public:
  LogSettingsGuard()
      : directory_(LogConfig::logDirectory),
        session_(LogConfig::sessionName),
        sizeLimit_(LogConfig::sizeLimit),
        configured_(LogConfig::configured),
        united_(LogConfig::united),
        quiet_(LogConfig::quiet),
        printProcesses_(LogConfig::printProcesses),
        stdErrOnly_(LogConfig::stdErrOnly),
        stdErrOnlyChecked_(LogConfig::stdErrOnlyChecked),
        logSysTime_(LogConfig::logSysTime),
        exitOnException_(LogConfig::exitOnException),
        consoleIsUtf8_(LogConfig::consoleIsUtf8) {}
  ~LogSettingsGuard() {
    LogConfig::logDirectory = directory_;
    LogConfig::sessionName = session_;
    LogConfig::sizeLimit = sizeLimit_;
    LogConfig::configured = configured_;
    LogConfig::united = united_;
    LogConfig::quiet = quiet_;
    LogConfig::printProcesses = printProcesses_;
    LogConfig::stdErrOnly = stdErrOnly_;
    LogConfig::stdErrOnlyChecked = stdErrOnlyChecked_;
    LogConfig::logSysTime = logSysTime_;
    LogConfig::exitOnException = exitOnException_;
    LogConfig::consoleIsUtf8 = consoleIsUtf8_;
  }
  LogSettingsGuard(const LogSettingsGuard&) = delete;
  LogSettingsGuard& operator=(const LogSettingsGuard&) = delete;

 private:
  ZString directory_;
  ZString session_;
  i32 sizeLimit_;
  bool configured_;
  bool united_;
  bool quiet_;
  bool printProcesses_;
  bool stdErrOnly_;
  bool stdErrOnlyChecked_;
  bool logSysTime_;
  bool exitOnException_;
  bool consoleIsUtf8_;
};
