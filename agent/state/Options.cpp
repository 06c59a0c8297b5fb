/*
 * Fills the start-up settings with defaults, some fixed and some derived from the JVM's arguments.
 * Both constructors store the command line before initDefaults runs, because the session name, the
 * debugger flag, the natives switch and the delay are found by scanning it. restoreDefaults reuses
 * that path: it builds a second object from the stored arguments and copies its fields back.
 */
#include "state/Options.h"

#include "foundation/WinEnv.h"
#include "foundation/WinProcess.h"
#include "state/OptionParser.h"
#include "state/SessionName.h"

Options::Options() {
  getOwnCommandLine(jvmArgs);
  initDefaults();
}

Options::Options(const ZVector<ZString>& commandLine) {
  jvmArgs.addAll(commandLine);
  initDefaults();
}

Options::~Options() = default;

void Options::initDefaults() {
  defaultSessionName = sessionNameFromCommandLine(&jvmArgs, true);
  sessionName = defaultSessionName;
  snapshotNameFormat = ZString("{sessionname}-{date}");
  listen = ZString("localhost");
  disableNatives = hasJvmArgContaining(ZString("nativelibs4java"));
  // Matched as case-sensitive prefixes, unlike the substring tests for the other two flags, so
  // "-agentlib:jdwp=transport=dt_socket" counts but the same text further inside an argument does
  // not.
  withDebugger = hasJvmArgStartingWith("-Xdebug") || hasJvmArgStartingWith("-Xrunjdwp") ||
                 hasJvmArgStartingWith("-agentlib:jdwp");
  delayMs = hasJvmArgContaining(ZString("jboss")) ? 10000 : 0;
}

void Options::restoreDefaults() {
  // Built from the stored arguments, so the derived defaults come out as they did at construction.
  // A new option field needs its own copy line below, or its old value survives the reset.
  Options fresh(jvmArgs);
  debugFeatures = fresh.debugFeatures;
  internalOptions = fresh.internalOptions;
  debugAll = fresh.debugAll;
  tmpDir = fresh.tmpDir;
  snapshotNameFormat = fresh.snapshotNameFormat;
  optionText = fresh.optionText;
  sampling = fresh.sampling;
  tracing = fresh.tracing;
  callCounting = fresh.callCounting;
  samplingModeBits = fresh.samplingModeBits;
  disableNatives = fresh.disableNatives;
  allocEach = fresh.allocEach;
  allocSizeLimit = fresh.allocSizeLimit;
  allocMode = fresh.allocMode;
  monitors = fresh.monitors;
  withDebugger = fresh.withDebugger;
  telemetryLimit = fresh.telemetryLimit;
  probeTableLengthLimit = fresh.probeTableLengthLimit;
  deadThreadLimit = fresh.deadThreadLimit;
  disableOomeDumper = fresh.disableOomeDumper;
  delayMs = fresh.delayMs;
  telemetryPeriodMs = fresh.telemetryPeriodMs;
  portFrom = fresh.portFrom;
  portTo = fresh.portTo;
  skipAdvancedPortCheck = fresh.skipAdvancedPortCheck;
  listen = fresh.listen;
  idePort = fresh.idePort;
  snapshotDir = fresh.snapshotDir;
  probeClassPath = fresh.probeClassPath;
  probeBootClassPath = fresh.probeBootClassPath;
  profilerDir = fresh.profilerDir;
  onExitMemory = fresh.onExitMemory;
  onExitSnapshot = fresh.onExitSnapshot;
  samplingSettingsPath = fresh.samplingSettingsPath;
  tracingSettingsPath = fresh.tracingSettingsPath;
  triggersPath = fresh.triggersPath;
  triggerText = fresh.triggerText;
  exceptionsMode = fresh.exceptionsMode;
}

bool Options::hasJvmArgContaining(const ZString& text) const {
  // Element 0 is the executable; starting at 1 keeps an installation path such as
  // "C:\jboss\bin\java.exe" from matching.
  for (i32 i = 1; i < jvmArgs.size; i++) {
    ZString arg = jvmArgs.get(i);
    toLowerCase(arg);
    if (ZString::indexOf(arg.text, arg.length, text.text, text.length) >= 0) return true;
  }
  return false;
}

bool Options::hasJvmArgStartingWith(const char* prefix) const {
  if (jvmArgs.size < 2) return false;
  for (i32 i = 1; i < jvmArgs.size; i++) {
    if (jvmArgs.get(i).startsWith(prefix)) return true;
  }
  return false;
}

ZString Options::getTmpPath(const ZString& name) const { return tempFilePath(tmpDir, name); }
