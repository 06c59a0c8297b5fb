#pragma once

#include <cstdio>

#include "foundation/Types.h"
#include "foundation/ZString.h"
#include "foundation/ZVector.h"

// The per-process agent log: one text file per process ("<session>-<pid>.log")
// or, in united mode, a numbered series shared by the processes of a session
// ("<session>.<N>.log"). The file is set up at the first message and whenever
// the log settings change; every line carries the short version and the time
// since the library was loaded, and is flushed at once.

// Settings and state of the log; one set per process, never destroyed. Read
// and changed while holding the log lock (LogLockGuard).
namespace LogConfig {
extern ZString& logDirectory;   // "logdir="; empty: the default directory
extern ZString& logFilePath;    // the current (or last attempted) log file
extern ZString& sessionName;    // session name used in file names; derived once when empty
extern i32 sizeLimit;           // bytes; united mode moves on past it
extern FILE* logFile;           // the open log file, or null
extern bool configured;         // the file for the current settings is set up
extern bool united;             // "united_log" or ZORVANE_UNITED_LOG=1
extern bool quiet;              // nothing goes to the console streams
extern bool printProcesses;     // the header lists all processes ("_ps")
extern bool stdErrOnly;         // no file is ever opened
extern bool stdErrOnlyChecked;  // stdErrOnly has been computed
extern bool logSysTime;         // the prefix carries the local time
extern bool exitOnException;    // "_exit_on_exception": a caught exception ends the process
extern bool consoleIsUtf8;      // console text is written unconverted
}  // namespace LogConfig

// Holds the log's lock (re-entrant) for its scope: set-up, switching and the
// writing of each line are serialised by it.
class LogLockGuard {
 public:
  LogLockGuard();
  ~LogLockGuard();
  LogLockGuard(const LogLockGuard&) = delete;
  LogLockGuard& operator=(const LogLockGuard&) = delete;
};

// Logs one message; alsoTo (standard output or standard error) gets a copy
// unless the log is quiet. An empty message is dropped.
void logMessage(const ZString& message, FILE* alsoTo = nullptr);

// One prefixed line to a stream, then a flush.
void writeLogLine(FILE* stream, const ZString& message, i64 uptimeMs);

// Console form of a text: NUL bytes (also modified-UTF-8 C0 80) become '.'.
void writeConsole(FILE* stream, const ZString& text);

// Writes a text to a console stream in the console's character set.
void printConsoleText(FILE* stream, const ZString& text);

// Characters that cannot stand in file names become '-'.
ZString sanitizeFileName(const ZString& text);

// The session name of the log file names: the name set by the options, else
// the one the session-name rules give the own command line ("unknown" while
// no rules are set).
ZString getSessionName();
// The rules that name a session from a command line (the executable first):
// set by the session-name room, which stands above the log.
using SessionNameRules = ZString (*)(const ZVector<ZString>* args, bool forOwnProcess);
void setSessionNameRules(SessionNameRules rules);

// Whether a debug feature of the log options ("debug=progress") is on, for
// the rooms below the options; false while the options room has not handed
// over its query (it does when the library loads).
bool isDebugFeatureOn(const char* feature);
using DebugFeatureQuery = bool (*)(const char* feature);
void setDebugFeatureQuery(DebugFeatureQuery query);

// The own command line asks for logging to standard error only.
bool isStdErrOnly();

// "DebugPS: " listing of every process with its command line.
ZString describeProcesses();

// Logs the message preceded by the process's memory figures in MiB.
void logWithMemory(const ZString& message);

// Logs "Stack dump" (with ": " + title) and the calling thread's native stack.
void logStackDump(const ZString& title);
