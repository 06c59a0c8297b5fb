/*
 * Checks how logging options reach LogConfig, how internal options are looked up by name, and
 * which defaults an Options object draws from a JVM command line. applyLogOptions() needs an
 * Options object that is already built, because {default} in a session name stands for the name
 * derived from that command line. LogConfig is static state shared by the tests, so those that
 * change it hold a LogSettingsGuard and preset the fields they examine.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/CoreTestSupport.h"
#include "foundation/AgentLog.h"
#include "foundation/LogSettingsGuard.h"
#include "foundation/WinProcess.h"
#include "state/LogOptions.h"
#include "state/OptionParser.h"
#include "state/Options.h"

namespace {

TEST(LogOptions, EachOptionAndItsEffect) {
  LogSettingsGuard guard;
  // Preset to true so that the check for false below proves the call cleared it.
  LogConfig::configured = true;
  Options o(argList({"java", "-cp", "x", "com.example.Server"}));
  ASSERT_EQ(str(o.defaultSessionName), "Server");
  // The directory is given in quoted hex because its comma, written as 2c, would otherwise split
  // the option in two.
  applyLogOptions(o, ZString("tracing,logdir=ZORQUOTED2f746d702f612c62,united_log,log_sys_time,"
                             "log_file_size_limit=10241,quiet,_exit_on_exception,_ps,sessionname={default}-test"));
  EXPECT_EQ(str(LogConfig::logDirectory), "/tmp/a,b");
  EXPECT_TRUE(LogConfig::united);
  EXPECT_TRUE(LogConfig::logSysTime);
  EXPECT_EQ(LogConfig::sizeLimit, 10241);
  EXPECT_TRUE(LogConfig::quiet);
  EXPECT_TRUE(LogConfig::exitOnException);
  EXPECT_TRUE(LogConfig::printProcesses);
  EXPECT_EQ(str(o.sessionName), "Server-test");
  EXPECT_EQ(str(LogConfig::sessionName), "Server-test");
  EXPECT_FALSE(LogConfig::configured);
  // The parser leaves them alone.
  EXPECT_TRUE(o.internalOptions.size == 0);
}

// A rejected size limit leaves the preset value: 10240 is refused, 10241 is the first accepted,
// and a number too large for 32 bits is cut to 2147483647. The last sessionname wins. A name that
// expands to nothing falls back to the default, while "{default}-" followed by an unset variable
// keeps "Server-". A space before an option or before its equals sign makes the piece match
// nothing.
TEST(LogOptions, SizeLimitAndSessionNameRules) {
  struct {
    const char* options;
    i32 limit;
    const char* session;
  } cases[] = {
      {"", 1048576, "Server"},
      {"log_file_size_limit=10240", 1048576, "Server"},
      {"log_file_size_limit=10241", 10241, "Server"},
      {"log_file_size_limit=abc", 1048576, "Server"},
      {"log_file_size_limit=-20000", 1048576, "Server"},
      {"log_file_size_limit=99999999999", 2147483647, "Server"},
      {"sessionname=", 1048576, "Server"},
      {"sessionname={ZOR_TEST_UNSET_VAR}", 1048576, "Server"},
      {"sessionname={default}-{ZOR_TEST_USER_NAME}", 1048576, "Server-alice"},
      {"sessionname={default}-{ZOR_TEST_UNSET_VAR}", 1048576, "Server-"},
      {"sessionname=a,sessionname=b", 1048576, "b"},
      {"sessionname=ZORQUOTED612c62", 1048576, "a,b"},
      {"sessionname=x{default}{default}", 1048576, "xServerServer"},
      {" quiet,sessionname =x", 1048576, "Server"},
  };
  setenv("ZOR_TEST_USER_NAME", "alice", 1);
  unsetenv("ZOR_TEST_UNSET_VAR");
  for (auto& c : cases) {
    LogSettingsGuard guard;
    // The fields are static, so without this preset a value from the previous row would pass for a
    // result of this one.
    LogConfig::sizeLimit = 1048576;
    LogConfig::quiet = false;
    Options o(argList({"java", "com.example.Server"}));
    applyLogOptions(o, ZString(c.options));
    EXPECT_EQ(LogConfig::sizeLimit, c.limit) << c.options;
    EXPECT_EQ(str(o.sessionName), c.session) << c.options;
    EXPECT_EQ(str(LogConfig::sessionName), c.session) << c.options;
    EXPECT_FALSE(LogConfig::quiet) << c.options;
  }
}

TEST(LogOptions, ConsoleEncodingFromOwnCommandLine) {
  // The own command line of the test binary names no encoding.
  LogSettingsGuard guard;
  LogConfig::consoleIsUtf8 = false;
  Options o(argList({"java"}));
  applyLogOptions(o, ZString(""));
  EXPECT_FALSE(LogConfig::consoleIsUtf8);
}

TEST(InternalOptions, ReadByName) {
  Options o(argList({"java", "Main"}));
  ZString error;
  u64 word = 0xC0140;
  bool help = false;
  o.parse(
      error,
      ZString("_no_http=1,_with_wait,_socket_timeout_ms=abc,_page_size=4,_page_size=8,_agent_cp=ZORQUOTED2f612c62,"
              "_region_limit_mb=-12,_big=99999999999,_dump_classes=raw,debug=filters"),
      &word, &help, false);
  ASSERT_EQ(str(error), "");
  // The lookup compares the whole piece: "_no_http=1" is not the flag "_no_http", and "_with" does
  // not match "_with_wait".
  EXPECT_FALSE(o.hasInternalOption("_no_http"));
  EXPECT_TRUE(o.hasInternalOption("_with_wait"));
  EXPECT_FALSE(o.hasInternalOption("_with"));
  // The default of 5000 serves only when the name is absent. A value that is present but not a
  // number reads as 0.
  EXPECT_EQ(o.getInternalInt("_socket_timeout_ms", 5000), 0);
  // With duplicates the first one counts.
  EXPECT_EQ(o.getInternalInt("_page_size", 1), 4);
  EXPECT_EQ(o.getInternalInt("_region_limit_mb", 1), -12);
  EXPECT_EQ(o.getInternalInt("_page_count", 77), 77);
  // The number is reduced to its low 32 bits, 1215752191, and not capped as log_file_size_limit
  // is.
  EXPECT_EQ(o.getInternalInt("_big", 0), (i32)99999999999LL);
  EXPECT_EQ(o.getInternalInt("_agent_cp", 3), 0);  // the raw text is not decoded for numbers
  EXPECT_EQ(str(o.getInternalString("_agent_cp")), "/a,b");
  EXPECT_EQ(str(o.getInternalString("_dump_classes")), "raw");
  EXPECT_EQ(str(o.getInternalString("_ide_project_name")), "");
  EXPECT_TRUE(o.isDebugEnabled("filters"));
  EXPECT_FALSE(o.isDebugEnabled("bci"));

  Options empty(argList({"java", "Main"}));
  EXPECT_EQ(empty.getInternalInt("_page_size", 9), 9);
  EXPECT_EQ(str(empty.getInternalString("_agent_cp")), "");
  EXPECT_FALSE(empty.isDebugEnabled("bci"));
  // "all" switches on any feature name, including ones never listed.
  empty.parse(error, ZString("debug=all"), &word, &help, false);
  EXPECT_TRUE(empty.isDebugEnabled("anything"));
}

TEST(OptionsModel, DefaultsFromTheCommandLine) {
  // The debugger is recognised in three spellings, but "JDWP" in capitals is not one of them. The
  // session name is the last part of the main class, or the file name of the executable when no
  // class follows, or "unknown" for an empty list.
  struct {
    std::initializer_list<const char*> args;
    bool withDebugger;
    bool disableNatives;
    i32 delayMs;
    const char* session;
  } cases[] = {
      {{"java", "Main"}, false, false, 0, "Main"},
      {{"java", "-agentlib:jdwp=transport=dt_socket", "Main"}, true, false, 0, "Main"},
      {{"java", "-Xdebug", "Main"}, true, false, 0, "Main"},
      {{"java", "-Xrunjdwp:server=y", "Main"}, true, false, 0, "Main"},
      {{"java", "-agentlib:JDWP", "Main"}, false, false, 0, "Main"},
      {{"java", "-Djboss.home=/opt/JBoss-7", "org.jboss.modules.Main"}, false, false, 10000, "Main"},
      {{"java", "-cp", "lib/NativeLibs4Java.jar", "app.Main"}, false, true, 0, "Main"},
      // The executable is no JVM argument.
      {{"/opt/jboss/bin/java-nativelibs4java", "-Xmx1g"}, false, false, 0, "java-nativelibs4java"},
      {{}, false, false, 0, "unknown"},
  };
  for (auto& c : cases) {
    Options o(argList(c.args));
    EXPECT_EQ(o.withDebugger, c.withDebugger) << o.jvmArgs.size;
    EXPECT_EQ(o.disableNatives, c.disableNatives);
    EXPECT_EQ(o.delayMs, c.delayMs);
    EXPECT_EQ(str(o.defaultSessionName), c.session);
    EXPECT_EQ(str(o.sessionName), c.session);
    // The executable stays in jvmArgs as its first entry, although the searches pass over it.
    EXPECT_EQ(o.jvmArgs.size, (i32)c.args.size());
  }
  Options plain(argList({"java"}));
  EXPECT_EQ(str(plain.snapshotNameFormat), "{sessionname}-{date}");
  EXPECT_EQ(str(plain.listen), "localhost");
  // Counted in records: one hour at the default period of 1000 ms.
  EXPECT_EQ(plain.telemetryLimit, 3600);
  EXPECT_EQ(plain.allocEach, 10);
  EXPECT_EQ(plain.allocSizeLimit, 4096);
  EXPECT_EQ(plain.probeTableLengthLimit, 100000);
  EXPECT_EQ(plain.deadThreadLimit, 50);
  EXPECT_EQ(plain.telemetryPeriodMs, 1000);
  EXPECT_EQ(plain.idePort, -1);
  EXPECT_EQ(plain.exceptionsMode, 0);
  EXPECT_FALSE(plain.hasJvmArgStartingWith("java"));
  EXPECT_FALSE(plain.hasJvmArgContaining(ZString("java")));

  // The own process: its real command line.
  Options own;
  ZVector<ZString> args;
  getOwnCommandLine(args);
  ASSERT_EQ(own.jvmArgs.size, args.size);
  // The test binary has no main class, so its own file name becomes the session name.
  EXPECT_EQ(str(own.defaultSessionName), str(fileNameOf(args.get(0))));
}

TEST(OptionsModel, TmpPath) {
  Options o(argList({"java"}));
  o.tmpDir = ZString("/var/zv/");
  // The trailing slash of the directory is not doubled.
  EXPECT_EQ(str(o.getTmpPath(ZString("a.jar"))), "/var/zv/a.jar");
  o.tmpDir = ZString();
  std::string path = str(o.getTmpPath(ZString("a.jar")));
  // The fallback directory depends on the machine, so only the last six characters are compared.
  EXPECT_EQ(path.substr(path.size() - 6), "/a.jar");
}

}  // namespace
