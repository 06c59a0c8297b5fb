#pragma once

#include "foundation/Types.h"
#include "foundation/ZString.h"
#include "foundation/ZVector.h"

// Everything the agent option string can set, with the defaults that apply
// when an option is absent. Some defaults depend on the JVM's own command
// line, which the constructor reads.
class Options {
 public:
  // The own process's command line, the executable first; empty when it
  // cannot be read. A "JVM argument" is an element after the first.
  ZVector<ZString> jvmArgs;
  ZVector<ZString> debugFeatures;
  ZVector<ZString> internalOptions;
  bool debugAll = false;
  ZString defaultSessionName;
  ZString tmpDir;
  ZString sessionName;
  ZString snapshotNameFormat;
  ZString optionText;
  bool sampling = false;
  bool tracing = false;
  bool callCounting = false;
  u32 samplingModeBits = 0;
  bool disableNatives = false;
  i32 allocEach = 10;
  i32 allocSizeLimit = 4096;
  u32 allocMode = 0;
  bool monitors = false;
  bool withDebugger = false;
  // Seconds (or records with telemetry_point_limit) while parsing; telemetry
  // records after a successful parse.
  i32 telemetryLimit = 3600;
  i32 probeTableLengthLimit = 100000;
  i32 deadThreadLimit = 50;
  bool disableOomeDumper = false;
  i32 delayMs = 0;
  i32 telemetryPeriodMs = 1000;
  i32 portFrom = -1;
  i32 portTo = -1;
  bool skipAdvancedPortCheck = false;
  ZString listen;
  i32 idePort = -1;
  ZString snapshotDir;
  ZVector<ZString> probeClassPath;
  ZVector<ZString> probeBootClassPath;
  ZString profilerDir;
  bool onExitMemory = false;
  bool onExitSnapshot = false;
  ZString samplingSettingsPath;
  ZString tracingSettingsPath;
  ZString triggersPath;
  ZString triggerText;
  // 0 not given, 1 exceptions=on/off, 2 exception events disabled.
  i32 exceptionsMode = 0;

  // Defaults for the own process's command line.
  Options();
  // Defaults for the given command line (the executable first).
  explicit Options(const ZVector<ZString>& commandLine);
  ~Options();

  Options(const Options&) = delete;
  Options& operator=(const Options&) = delete;

  // Some JVM argument, lower-cased, contains text (given in lower case).
  bool hasJvmArgContaining(const ZString& text) const;
  // Some JVM argument begins with prefix (case-sensitive).
  bool hasJvmArgStartingWith(const char* prefix) const;
  // The path of a file name in tmpDir, or in the system temporary directory.
  ZString getTmpPath(const ZString& name) const;
  // The value of the first JVM argument "-XX:HeapDumpPath=", else the current
  // directory (where the JVM writes its heap dump on OutOfMemoryError).
  ZString getHeapDumpPath() const;

  // Every field the option parser sets gets its default back (for the same
  // command line); the session name, which the log options set before the
  // parse, stays.
  void restoreDefaults();

  // Parses an option string; the error text is empty when it is valid.
  // In apply mode the agent's mode words and start-up probes change too.
  ZString parse(ZString& error, const ZString& text, u64* capabilityWord, bool* helpRequested, bool applyMode);

  // Internal ("_") options and debug features, read by name.
  bool hasInternalOption(const char* name) const;
  i32 getInternalInt(const char* name, i32 defaultValue) const;
  ZString getInternalString(const char* name) const;
  bool isDebugEnabled(const char* feature) const;

 private:
  void initDefaults();
};
