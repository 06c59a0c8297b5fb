/*
 * Derives the option defaults from the JVM's arguments. Both constructors fill jvmArgs before
 * calling initDefaults, because the session name and the argument tests there read it.
 */
#include "core/Options.h"

#include "core/OptionParser.h"
#include "core/SessionName.h"
#include "foundation/WinEnv.h"
#include "foundation/WinProcess.h"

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
  // Prefixes are enough because these options carry values: -agentlib:jdwp=transport=dt_socket
  // passes the third test.
  withDebugger = hasJvmArgStartingWith("-Xdebug") || hasJvmArgStartingWith("-Xrunjdwp") ||
                 hasJvmArgStartingWith("-agentlib:jdwp");
  delayMs = hasJvmArgContaining(ZString("jboss")) ? 10000 : 0;
}

// Only the argument is lowercased, so text must be lowercase already: "jboss" finds
// -DJBoss.home=/x, while "JBoss" would find nothing. The search skips index 0.
bool Options::hasJvmArgContaining(const ZString& text) const {
  for (i32 i = 1; i < jvmArgs.size; i++) {
    ZString arg = jvmArgs.get(i);
    toLowerCase(arg);
    if (ZString::indexOf(arg.text, arg.length, text.text, text.length) >= 0) return true;
  }
  return false;
}

// Unlike hasJvmArgContaining, this passes the argument on without lowercasing it.
bool Options::hasJvmArgStartingWith(const char* prefix) const {
  if (jvmArgs.size < 2) return false;
  for (i32 i = 1; i < jvmArgs.size; i++) {
    if (jvmArgs.get(i).startsWith(prefix)) return true;
  }
  return false;
}

ZString Options::getTmpPath(const ZString& name) const { return tempFilePath(tmpDir, name); }
