#pragma once

#include <cstdio>

#include "foundation/Types.h"
#include "foundation/ZString.h"

// The agent log: one text file per profiled process (or, in united mode, a
// numbered series shared by a session), also the console channel. Every line
// carries the prefix "31.4-277 <s>.<mmm>: " (seconds and milliseconds since
// the library was loaded).

// Settings and state of the log; one set per process, never destroyed.
namespace LogConfig {
extern ZString& logDirectory;  // "logdir="; empty: the default directory
extern ZString& logFilePath;   // the current (or last attempted) log file
extern ZString& sessionName;   // session name used in file names
extern i32 sizeLimit;          // bytes; united mode moves on past it
extern FILE* logFile;          // the open log file, or null
extern bool configured;        // the file for the current settings is set up
extern bool united;            // "united_log" or ZORVANE_UNITED_LOG=1
extern bool quiet;             // nothing goes to the console streams
extern bool printProcesses;    // the header lists all processes ("_ps")
extern bool stdErrOnly;        // no file is ever opened
extern bool stdErrOnlyChecked; // stdErrOnly has been computed
extern bool logSysTime;        // the prefix carries the local time
extern bool exitOnException;   // "_exit_on_exception": a caught exception ends the process
extern bool consoleIsUtf8;     // console text is written unconverted
}  // namespace LogConfig

// Writes one line to the log; an empty message writes nothing. With alsoTo
// (the standard output or error stream) the line is also written there.
void logMessage(const ZString& message, FILE* alsoTo = nullptr);

// Writes one prefixed line to stream and flushes it.
void writeLogLine(FILE* stream, const ZString& message, i64 uptimeMs);

// Logs "[m: <commit MB> <working set MB>] " + message ("?" when unknown).
void logWithMemory(const ZString& message);

// Logs "Stack dump" (+ ": " + title) followed by the native stack.
void logStackDump(const ZString& title);
