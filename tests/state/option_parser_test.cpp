/*
 * Fixes the behaviour of OptionParser in tables of option strings and expected results. The last
 * argument of parse() selects the mode: with false it validates and changes only the caller's
 * error, word, help flag and Options object; with true it also changes the global status word and
 * the startup probe list and logs its warnings. Tests of apply mode go through ApplyRun, which
 * resets those globals, parses and captures the log and the standard output. The remaining tests
 * call the helpers directly: quoted values, port ranges, probe patterns and lower-casing.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "core/CoreTestSupport.h"
#include "foundation/AgentLog.h"
#include "foundation/LogCapture.h"
#include "state/JavaGlobals.h"
#include "state/OptionParser.h"
#include "state/Options.h"

namespace {

constexpr u64 kToolWord = 0xC0140;  // the word the tools validate with
// 0x400 is the attach bit. With it the probe class paths accept only JAR files, and a positive or
// unreadable delay is ignored where it would otherwise be used or refused.
constexpr u64 kAttachToolWord = kToolWord | 0x400;

// An options object for a plain command line (no JVM-argument defaults).
struct PlainOptions : Options {
  PlainOptions() : Options(argList({"java", "demo.Main"})) {}
};

// An empty error means the string is valid. The defaults let a row name just the two strings
// unless it needs another word or expects help.
struct ValidationCase {
  const char* options;
  const char* error;
  u64 word = kToolWord;
  bool help = false;
};

// Every error of validation mode, and strings that are valid.
TEST(OptionParser, ValidationModeTable) {
  LogCapture log;
  // Pieces are compared whole and with case, so " monitors" with its space, "tracing=1" and
  // "TRACING" are unknown, while empty pieces are skipped. help ends the parse at once: in
  // "help,nonsense" the second piece is never seen, and "tracing,sampling,help" escapes the
  // combination check. An error ends it too, so "nonsense,help" reports the error and no help.
  const ValidationCase cases[] = {
      {"", ""},
      {",,,", ""},
      {",tracing,,monitors,", ""},
      {"nonsense", "nonsense"},
      {"tracing, monitors", " monitors"},
      {"tracing=1", "tracing=1"},
      {"TRACING", "TRACING"},
      {"help", "", kToolWord, true},
      {"help,nonsense", "", kToolWord, true},
      {"nonsense,help", "nonsense"},
      {"tracing,sampling,help", "", kToolWord, true},
      // Logging options, accepted without effect here.
      {"quiet,united_log,log_sys_time,sessionname=x,log_file_size_limit=5,logdir=/tmp,_ps,_exit_on_exception", ""},
      {"quiet=1", "quiet=1"},
      // Recording and probe options.
      {"probetablelengthlimit=0", "'probetablelengthlimit' value is invalid (should be positive)"},
      {"probetablelengthlimit=abc", "'probetablelengthlimit' value is invalid (should be positive)"},
      {"probetablelengthlimit=99999999999", "'probetablelengthlimit' value is invalid (should be positive)"},
      {"deadthreadlimit=-3", "'deadthreadlimit' value is invalid (should be positive)"},
      {"probeclasspath=a.jar;classes/", ""},
      {"probeclasspath=a.jar;classes/", "'probeclasspath' accepts only JAR files in attach mode: classes/",
       kAttachToolWord},
      {"probeclasspath=A.JAR;;b.Jar", "", kAttachToolWord},
      {"probebootclasspath=boot.jar;x.zip", "in attach mode 'probebootclasspath' accepts only JAR files: x.zip",
       kAttachToolWord},
      // Telemetry and triggers.
      {"periodicmem=abc", "'periodicmem' value is invalid (should be positive)"},
      {"periodicmem=0", "'periodicmem' value is invalid (should be positive)"},
      {"periodichprof=0", "'periodichprof' value is invalid (should be positive)"},
      {"periodicperf=-1", "'periodicperf' value is invalid (should be positive)"},
      {"usedmem=49", "'usedmem' value is invalid: usage percent should be an integer in the range 50..90"},
      {"usedmem=91", "'usedmem' value is invalid: usage percent should be an integer in the range 50..90"},
      {"usedmem=50,usedmem=90", ""},
      {"usedmemhprof=95", "'usedmemhprof' value is invalid: usage percent should be an integer in the range 50..90"},
      {"telemetrylimit=0", "'telemetrylimit' value is invalid: number of hours should be >= 1"},
      {"telemetrylimit=596524", "'telemetrylimit' value is invalid: number of hours should be >= 1"},
      {"telemetrylimit=596523", ""},
      {"telemetry_point_limit=0", "'telemetry_point_limit' value is invalid: number of points should be >= 1"},
      {"telemetryperiod=-1", "telemetry period is invalid"},
      {"telemetryperiod=10ms", "telemetry period is invalid"},
      {"telemetryperiod=0", ""},
      {"async_sampling_cpu", "'async_sampling_cpu' cannot be used: asynchronous sampling is not available on win64"},
      {"async_sampling_periodic",
       "'async_sampling_periodic' cannot be used: asynchronous sampling is not available on win64"},
      {"alloceach=abc", "'alloceach' value is invalid (must be a number >= 0)"},
      {"alloceach=-1", "'alloceach' value is invalid (must be a number >= 0)"},
      {"alloceach=", "'alloceach' value is invalid (must be a number >= 0)"},
      {"alloceach=99999999999999999999999", "'alloceach' value is invalid (must be a number >= 0)"},
      {"alloceach=0", ""},
      {"allocsizelimit=1k", "'allocsizelimit' value is invalid (must be a number >= 0)"},
      // Connection options.
      {"port=10001-10010", ""},
      {"port=443", ""},
      {"port=0", "'port' value is invalid"},
      {"port=70000", "'port' value is invalid"},
      {"port=10-5", "'port' value is invalid"},
      {"port=a", "'port' value is invalid"},
      {"port=5-", "'port' value is invalid"},
      {"port=1-2-3", "'port' value is invalid"},
      {"port=99999999999999999999", "'port' value is invalid"},
      {"listen=localhost:8080",
       "'listen' option no longer allows port specification; please use the dedicated option 'port' to set the port"},
      {"listen=", "'listen' is invalid: empty value"},
      {"listen=my_host", "'listen' is invalid: value is not a valid IP address or host name"},
      {"listen=_myhost", "'listen' is invalid: value is not a valid IP address or host name"},
      {"listen=/etc", "'listen' is invalid: value is not a valid IP address or host name"},
      {"listen=10.0.0.1,listen=host-1.example.org", ""},
      // Further options.
      {"delay=-5", "'delay' is invalid"},
      {"delay=soon", "'delay' is invalid"},
      {"delay=-1", ""},
      {"delay=soon", "", kAttachToolWord},
      {"debug=whatever,_anything=1,_x,withdebugger,onexit=memory,onexit=snapshot", ""},
      {"onexit=never", "onexit=never"},
      {"ideport=abc,dir=,tmpdir=,triggers=,profiler_dir=,snapshot_name_format=", ""},
      {"ideport=-1,ideport=65535", ""},
      {"ideport=99999999999", "'ideport' value is invalid"},
      {"ideport=65536", "'ideport' value is invalid"},
      {"ideport=-2", "'ideport' value is invalid"},
      {"builtinprobes=all,filters=x,samplingperiod=5,samplingdelta=1,walltimespec=a,noj2ee,disablej2ee", ""},
      {"profileruipathx,onlylocal,noperclassgc,builtinprobes=none,probe=classloading,noprobe=Sockets", ""},
      // Combination checks, in their order.
      {"tracing,sampling", "'tracing' cannot be used in combination with 'sampling'"},
      {"sampling,tracing,call_counting", "'tracing' cannot be used in combination with 'sampling'"},
      {"call_counting,tracing", "'tracing' cannot be used in combination with 'call_counting'"},
      {"sampling,call_counting", "'sampling' cannot be used in combination with 'call_counting'"},
      {"tracing,disabletracing", "'tracing' cannot be used in combination with 'disabletracing' or 'disableall'"},
      {"call_counting,disableall",
       "'call_counting' cannot be used in combination with 'disabletracing' or 'disableall'"},
      {"disablealloc,allocsampled", ""},  // heap sampling is available to the tools
      {"disablealloc,allocsampled",
       "'alloc*' options cannot be used in combination with 'disablealloc' or 'disableall'", 0x140},
      {"disableall,alloceach=3", "'alloc*' options cannot be used in combination with 'disablealloc' or 'disableall'",
       0x140},
      {"disableall,alloceach=3", "", 0x40140},
      {"disable_heap_sampling,disablealloc,alloc_object_counting",
       "'alloc*' options cannot be used in combination with 'disablealloc' or 'disableall'"},
      // The first error wins.
      {"port=0,nonsense", "'port' value is invalid"},
  };
  for (const ValidationCase& c : cases) {
    PlainOptions options;
    // Starts with old text, so a valid string passes only if the parser clears it.
    ZString error("stale");
    // The word decides some rows. "disablealloc,allocsampled" is valid while 0x40000, heap
    // sampling, is set, because allocations can then be recorded without instrumentation. With
    // 0x140 the same string is a conflict, and disable_heap_sampling brings the conflict back even
    // for the tools' word.
    u64 word = c.word;
    bool help = false;
    ZString result = options.parse(error, ZString(c.options), &word, &help, false);
    // The text is both returned and stored in the argument, and the two must agree.
    EXPECT_EQ(str(result), c.error) << c.options;
    EXPECT_EQ(str(error), c.error) << c.options;
    EXPECT_EQ(help, c.help) << c.options;
  }
}

TEST(OptionParser, ValidationModeTouchesNoGlobalState) {
  LogCapture log;
  // Known starting values, which the string below would alter in apply mode: deadlocks=off, for
  // one, would clear 0x10000.
  statusWord = 0x10600;
  capabilityWord = 0x140;
  startupProbeModes = ProbeModeList();
  PlainOptions options;
  ZString error;
  u64 word = kToolWord;
  bool help = false;
  options.parse(error,
                ZString("tracing,deadlocks=off,exceptions=off,disablestacktelemetry,disableall,probe_on=x,"
                        "builtinprobes=none,filters=a,delay=5"),
                &word, &help, false);
  // Combination checks come after the pieces have been read, so the pieces have already had their
  // effect on the options object and the word when this error appears.
  EXPECT_EQ(str(error), "'tracing' cannot be used in combination with 'disabletracing' or 'disableall'");
  EXPECT_EQ(statusWord, 0x10600u);
  EXPECT_EQ(capabilityWord, 0x140u);
  EXPECT_EQ(startupProbeModes.names.size, 0);
  // The text is kept only in apply mode.
  EXPECT_EQ(str(options.optionText), "");
  // builtinprobes=none and filters=a are deprecated, yet validation mode says nothing about them.
  EXPECT_TRUE(log.messages().empty());
  // The caller's own word and the options object do change.
  EXPECT_EQ(word, 0x40000u);
  EXPECT_TRUE(options.tracing);
  // 2 stands for off, 1 for on, and 0 for an option that was not given.
  EXPECT_EQ(options.exceptionsMode, 2);
}

TEST(OptionParser, AllFieldsOfAValidString) {
  PlainOptions o;
  ZString error;
  u64 word = kToolWord;
  bool help = false;
  // One string sets nearly every field, so an option that disturbs another's field shows up below.
  // Some names are repeated on purpose to pin down whether the first, the last or all of them
  // count.
  o.parse(error,
          ZString("sampling,monitors,alloceach=5,allocsizelimit=100,withdebugger,delay=250,telemetrylimit=2,"
                  "telemetryperiod=500,port=10001-10010,listen=0.0.0.0,skip_advanced_port_check,ideport=1234,"
                  "dir=ZORQUOTED433a5c612c62,tmpdir=/t,sampling_settings_path=/s,tracing_settings_path=/tr,"
                  "triggers=/trg,profiler_dir=/p,onexit=memory,onexit=snapshot,probetablelengthlimit=7,"
                  "deadthreadlimit=8,disableoomedumper,disablenatives,snapshot_name_format=x-{date},"
                  "snapshot_name_format=,debug=bci,debug=progress,_no_http,_page_size=4,_page_size=8,"
                  "probeclasspath=a.jar;;b,probebootclasspath=c.jar,periodicmem=60,usedmem=50,periodicperf=5,"
                  "usedmemhprof=90,periodichprof=7,exceptions=on"),
          &word, &help, false);
  ASSERT_EQ(str(error), "");
  EXPECT_TRUE(o.sampling);
  EXPECT_EQ(o.samplingModeBits, 0u);
  EXPECT_TRUE(o.monitors);
  EXPECT_EQ(o.allocEach, 5);
  EXPECT_EQ(o.allocSizeLimit, 100);
  EXPECT_EQ(o.allocMode, 2u);
  EXPECT_TRUE(o.withDebugger);
  EXPECT_EQ(o.delayMs, 250);
  // The period follows telemetrylimit in the string and still counts for it: 2 h are 7200000 ms,
  // and divided by 500 that gives the 14400 records below.
  EXPECT_EQ(o.telemetryPeriodMs, 500);
  EXPECT_EQ(o.telemetryLimit, 14400);  // 2 h at 500 ms
  EXPECT_EQ(o.portFrom, 10001);
  EXPECT_EQ(o.portTo, 10010);
  EXPECT_EQ(str(o.listen), "0.0.0.0");
  EXPECT_TRUE(o.skipAdvancedPortCheck);
  EXPECT_EQ(o.idePort, 1234);
  // The comma inside the quoted path did not split the option.
  EXPECT_EQ(str(o.snapshotDir), "C:\\a,b");
  EXPECT_EQ(str(o.tmpDir), "/t");
  EXPECT_EQ(str(o.samplingSettingsPath), "/s");
  EXPECT_EQ(str(o.tracingSettingsPath), "/tr");
  EXPECT_EQ(str(o.triggersPath), "/trg");
  EXPECT_EQ(str(o.profilerDir), "/p");
  // The two onexit options add up; the second does not replace the first.
  EXPECT_TRUE(o.onExitMemory);
  EXPECT_TRUE(o.onExitSnapshot);
  EXPECT_EQ(o.probeTableLengthLimit, 7);
  EXPECT_EQ(o.deadThreadLimit, 8);
  EXPECT_TRUE(o.disableOomeDumper);
  EXPECT_TRUE(o.disableNatives);
  // The later empty value is ignored and does not erase the format.
  EXPECT_EQ(str(o.snapshotNameFormat), "x-{date}");
  EXPECT_EQ(o.exceptionsMode, 1);
  ASSERT_EQ(o.debugFeatures.size, 2);
  EXPECT_EQ(str(o.debugFeatures.get(1)), "progress");
  EXPECT_FALSE(o.debugAll);
  EXPECT_TRUE(o.isDebugEnabled("bci"));
  EXPECT_FALSE(o.isDebugEnabled("tracing"));
  // Both _page_size entries are stored next to _no_http, and the lookup below returns the first.
  ASSERT_EQ(o.internalOptions.size, 3);
  EXPECT_EQ(str(o.internalOptions.get(0)), "_no_http");
  EXPECT_EQ(o.getInternalInt("_page_size", -1), 4);
  // The empty part between the two semicolons is dropped, so "b" has index 1.
  ASSERT_EQ(o.probeClassPath.size, 2);
  EXPECT_EQ(str(o.probeClassPath.get(1)), "b");
  ASSERT_EQ(o.probeBootClassPath.size, 1);
  // Triggers are appended in the order of their options, not grouped by kind. periodicmem=60
  // becomes a timer of 60 s, and usedmem=50 a threshold of 50 percent that fires at most once.
  EXPECT_EQ(str(o.triggerText),
            "TimerListener delay=60s\n  CaptureMemorySnapshot\n"
            "HeapMemoryUsageListener usageThresholdPercent=50 minimumTimeToActivateMs=0 maxTriggerCount=1\n"
            "  CaptureMemorySnapshot\n"
            "TimerListener delay=5s\n  CapturePerformanceSnapshot\n"
            "HeapMemoryUsageListener usageThresholdPercent=90 minimumTimeToActivateMs=0 maxTriggerCount=1\n"
            "  CaptureHprofSnapshot\n"
            "TimerListener delay=7s\n  CaptureHprofSnapshot\n");
  // Heap sampling takes over allocation recording from instrumentation.
  EXPECT_EQ(word, 0xC0040u);
}

TEST(OptionParser, DefaultsAndLimitRules) {
  // The record limit is hours × 3600000 / period. One hour at 3000 ms gives 1200. 3000 hours at 1
  // ms would be 10800000000 and are cut to INT32_MAX, and one hour at 4000000 ms comes to 0 and is
  // raised to 1. A period of 0 counts as the default second, so 3600 remains.
  struct {
    const char* options;
    // telemetry_point_limit sets the number of records directly. Of it and telemetrylimit, the
    // later one in the string wins.
    i32 telemetryLimit;
    // Bit 2 means that some allocation option was given. allocsampled adds 0x2000 and
    // alloc_object_counting adds 0x4000, in either order with alloceach.
    u32 allocMode;
    i32 delayMs;
  } cases[] = {
      {"", 3600, 0, 0},
      {"telemetry_point_limit=77", 77, 0, 0},
      {"telemetry_point_limit=77,telemetrylimit=1", 3600, 0, 0},
      {"telemetrylimit=1,telemetry_point_limit=77", 77, 0, 0},
      {"telemetryperiod=0", 3600, 0, 0},
      {"telemetryperiod=3000", 1200, 0, 0},
      // Computed in 64 bits and kept within 1..INT32_MAX records.
      {"telemetryperiod=1,telemetrylimit=3000", INT32_MAX, 0, 0},
      {"telemetryperiod=4000000", 1, 0, 0},
      {"telemetrylimit=596523,telemetryperiod=1000", 596523 * 3600, 0, 0},
      {"allocsampled,alloceach=5", 3600, 0x2002, 0},
      {"alloceach=5,allocsampled", 3600, 0x2002, 0},
      {"alloc_object_counting", 3600, 0x4002, 0},
      {"allocsizelimit=0", 3600, 2, 0},
      {"delay=-1", 3600, 0, -1},
      {"delay=0", 3600, 0, 0},
  };
  for (auto& c : cases) {
    PlainOptions o;
    ZString error;
    u64 word = kToolWord;
    bool help = false;
    o.parse(error, ZString(c.options), &word, &help, false);
    EXPECT_EQ(str(error), "") << c.options;
    EXPECT_EQ(o.telemetryLimit, c.telemetryLimit) << c.options;
    EXPECT_EQ(o.allocMode, c.allocMode) << c.options;
    EXPECT_EQ(o.delayMs, c.delayMs) << c.options;
    EXPECT_EQ(str(o.listen), "localhost");
    // -1 means that no port was chosen.
    EXPECT_EQ(o.portFrom, -1);
    EXPECT_EQ(o.portTo, -1);
    EXPECT_FALSE(o.sampling || o.tracing || o.callCounting || o.monitors);
  }
  // Attaching: delay= is ignored, delay=-1 is not.
  PlainOptions o;
  ZString error;
  u64 word = kAttachToolWord;
  bool help = false;
  // Parsed without error, but the delay stays at 0.
  o.parse(error, ZString("delay=300"), &word, &help, false);
  EXPECT_EQ(o.delayMs, 0);
  o.parse(error, ZString("delay=-1"), &word, &help, false);
  EXPECT_EQ(o.delayMs, -1);
}

TEST(OptionParser, QuotedValues) {
  // The prefix must stand at the very start and in capitals, while the hex digits may have either
  // case. One bad digit or an odd number of them leaves the whole text as it was, prefix included:
  // nothing is decoded in part.
  struct {
    const char* value;
    // A std::string, because one expected value is a single zero byte, which a C string would show
    // as empty.
    std::string decoded;
  } cases[] = {
      {"ZORQUOTED2c", ","},
      {"ZORQUOTED", ""},
      {"ZORQUOTED433a5c612c62", "C:\\a,b"},
      {"ZORQUOTED4A4b", "JK"},
      {"ZORQUOTED2", "ZORQUOTED2"},
      {"ZORQUOTED2g", "ZORQUOTED2g"},
      {"ZORQUOTEDzz2c", "ZORQUOTEDzz2c"},
      {"zorquoted2c", "zorquoted2c"},
      {"xZORQUOTED2c", "xZORQUOTED2c"},
      {"ZORQUOTED00", std::string(1, '\0')},
      {"ZORQUOTEDff", "\xff"},
      {"plain", "plain"},
  };
  for (auto& c : cases) EXPECT_EQ(str(decodeQuotedOption(ZString(c.value))), c.decoded) << c.value;

  ZString value;
  EXPECT_TRUE(optionValue(ZString("dir=ZORQUOTED2c"), "dir=", value));
  EXPECT_EQ(str(value), ",");
  // "tmpdir=x" contains "dir=" but does not start with it. On a mismatch the output keeps its old
  // value, the comma from the call before.
  EXPECT_FALSE(optionValue(ZString("tmpdir=x"), "dir=", value));
  EXPECT_EQ(str(value), ",");

  // A quoted value keeps the option syntax out of the value.
  PlainOptions o;
  ZString error;
  u64 word = kToolWord;
  bool help = false;
  // The empty check sees the decoded value, so a bare prefix counts as empty.
  o.parse(error, ZString("listen=ZORQUOTED"), &word, &help, false);
  EXPECT_EQ(str(error), "'listen' is invalid: empty value");
  o.parse(error, ZString("sampling_settings_path=ZORQUOTED2f612c622f"), &word, &help, false);
  EXPECT_EQ(str(o.samplingSettingsPath), "/a,b/");
}

TEST(OptionParser, PortRanges) {
  // A single number fills both ends, so "443" is the range 443 to 443. Both ends must lie in
  // 1..65535 and must not be reversed.
  struct {
    const char* value;
    bool valid;
    // The outputs are written on failure too. A text that reads as numbers leaves them there, such
    // as 70000 or 10 and 5, while "5-" or "1-2-3" sets both to 0. Callers must therefore go by the
    // return value.
    i32 from, to;
  } cases[] = {
      {"10001-10010", true, 10001, 10010},
      {"443", true, 443, 443},
      {"1-65535", true, 1, 65535},
      {"7-7", true, 7, 7},
      {"0", false, 0, 0},
      {"70000", false, 70000, 70000},
      {"10-5", false, 10, 5},
      {"a", false, 0, 0},
      {"5-", false, 0, 0},
      {"1-2-3", false, 0, 0},
      {"-5", false, -5, -5},
      {"--5-6", true, 5, 6},
  };
  for (auto& c : cases) {
    // 99 occurs in no row, so an output the function failed to write would be noticed.
    i32 from = 99, to = 99;
    EXPECT_EQ(parsePortRange(ZString(c.value), from, to), c.valid) << c.value;
    EXPECT_EQ(from, c.from) << c.value;
    EXPECT_EQ(to, c.to) << c.value;
  }
}

// Runs a parse in apply mode on fresh mode words and a fresh probe list.
struct ApplyRun {
  ZString error;
  bool help = false;
  PlainOptions options;
  std::vector<std::string> log;
  std::string out;

  // The default word 0x140 has neither the attach bit nor heap sampling; a test passes 0x540 to
  // play an attaching agent.
  explicit ApplyRun(const char* text, u64 caps = 0x140) {
    // The parse works on globals, and tests read them after construction, so they show the state
    // of the latest ApplyRun only. Without these resets one run would build on the previous one.
    statusWord = 0x10600;
    capabilityWord = caps;
    startupProbeModes = ProbeModeList();
    // Warnings have to be echoed for out to receive them.
    LogConfig::quiet = false;
    LogCapture capture;
    // Only one capture of the standard output can be open at a time in googletest, so it is opened
    // and closed around this single call.
    testing::internal::CaptureStdout();
    options.parse(error, ZString(text), &capabilityWord, &help, true);
    out = testing::internal::GetCapturedStdout();
    // Taken out here because the capture ends with the constructor.
    log = capture.messages();
  }
};

// Returns -100 for a probe that is not in the list. ProbeModeList::modeOf() would give PROBE_ON
// for it, which would hide a removed entry.
i32 modeOf(const char* shortName) {
  ZString name = ZString("com.zorvane.probes.builtin.") + shortName;
  i32 index = startupProbeModes.names.indexOf(name);
  return index < 0 ? -100 : startupProbeModes.modes.get(index);
}

TEST(OptionParser, ApplyModeStartupProbes) {
  {
    ApplyRun run("");
    EXPECT_EQ(str(run.error), "");
    EXPECT_EQ(startupProbeModes.names.size, 29);
    // The order of the list is held at both ends: this name first, the support probe last.
    EXPECT_EQ(str(startupProbeModes.names.get(0)), "com.zorvane.probes.builtin.AsyncChannels");
    EXPECT_EQ(str(startupProbeModes.names.get(28)), "com.zorvane.probes.builtin.AgentLoadingSupport");
    for (const char* n :
         {"AsyncChannels", "Databases", "DirectoryStreams", "MongoDB", "Cassandra", "HBase", "JPA_Hibernate",
          "JPA_EclipseLink", "JPA_OpenJPA", "JPA_DataNucleus", "Files", "JNDI", "Servlets", "Sockets"})
      EXPECT_EQ(modeOf(n), PROBE_AUTO) << n;
    EXPECT_EQ(modeOf("Sync"), PROBE_OFF);
    for (const char* n : {"AwtEvents", "CassandraLW", "Threads", "JUnitTests", "TestNG", "AgentLoadingSupport"})
      EXPECT_EQ(modeOf(n), PROBE_ON) << n;
  }
  {
    ApplyRun run("", 0x540);  // attaching
    // Two fewer than at startup: JUnitTests and TestNG are left out when attaching.
    EXPECT_EQ(startupProbeModes.names.size, 27);
    EXPECT_EQ(modeOf("JUnitTests"), -100);
    EXPECT_EQ(modeOf("TestNG"), -100);
  }
  {
    ApplyRun run("builtinprobes=none");
    // The option acts as a pattern that disables the built-in probes, but patterns pass over
    // support probes, so one entry is left.
    EXPECT_EQ(startupProbeModes.names.size, 1);
    EXPECT_EQ(modeOf("AgentLoadingSupport"), PROBE_ON);
    EXPECT_EQ(run.log, std::vector<std::string>{"warning: deprecated option: \"builtinprobes=none\"; using "
                                                "\"probe_disable=com.zorvane.probes.builtin.*\" instead"});
  }
  {
    // Pieces act from left to right, so the later ones make exceptions to probe_off=*. A leading
    // dot is short for the built-in package. Disabling an unknown name such as "nothing" is no
    // error.
    ApplyRun run("probe_off=*,probe_on=com.acme.MyProbe,probe_auto=.Sockets,noprobe=Files,probe_disable=nothing");
    EXPECT_EQ(str(run.error), "");
    EXPECT_EQ(modeOf("Threads"), PROBE_OFF);
    EXPECT_EQ(modeOf("Sockets"), PROBE_AUTO);
    EXPECT_EQ(modeOf("Files"), -100);
    EXPECT_EQ(modeOf("AgentLoadingSupport"), PROBE_ON);
    i32 user = startupProbeModes.names.indexOf(ZString("com.acme.MyProbe"));
    ASSERT_GE(user, 0);
    EXPECT_EQ(startupProbeModes.modes.get(user), PROBE_ON);
    // 29 built-in probes, minus Files, plus MyProbe.
    EXPECT_EQ(startupProbeModes.names.size, 29);
  }
  {
    ApplyRun run("probe=classloading,probe_off=com.zorvane.probes.builtin.*Support,probe=com.acme.P");
    // The old option was written in lower case and still found the probe under its proper name.
    EXPECT_EQ(modeOf("ClassLoading"), PROBE_ON);
    EXPECT_EQ(modeOf("AgentLoadingSupport"), PROBE_ON);  // a pattern passes over the support probes
    EXPECT_GE(startupProbeModes.names.indexOf(ZString("com.acme.P")), 0);
    // The lines follow the order of the pieces. probe_off logs nothing, so the third piece has the
    // second line.
    EXPECT_EQ(run.log[0],
              "warning: deprecated option: \"probe=classloading\"; using "
              "\"probe_on=com.zorvane.probes.builtin.ClassLoading\" instead");
    EXPECT_EQ(run.log[1], "warning: deprecated option: \"probe=com.acme.P\"; using \"probe_on=com.acme.P\" instead");
  }
  {
    ApplyRun run("noprobe=classloading,disableall");
    EXPECT_EQ(run.log[0],
              "warning: deprecated option: \"noprobe=classloading\"; using "
              "\"probe_disable=com.zorvane.probes.builtin.ClassLoading\" instead");
    // disableall removes the built-in probes as well, again except the support probe.
    EXPECT_EQ(startupProbeModes.names.size, 1);
  }
}

TEST(OptionParser, ApplyModeWordsAndEffects) {
  struct {
    const char* options;
    // disablealloc and disabletracing together clear 0x100 and 0x40, the two disable_*_sampling
    // options clear 0x40000 and 0x80000. With heap sampling present, 0x100 goes even for an empty
    // string: 0x40140 becomes 0x40040.
    u64 caps;
    // tracing adds 0x8000 to the initial 0x10600. deadlocks=off clears 0x10000, switching
    // exception telemetry off clears 0x400, disablestacktelemetry clears 0x200, and disableall
    // leaves 0. For deadlocks= and exceptions= a later "on" sets the bit again.
    u64 status;
    u64 capsAfter;
  } cases[] = {
      {"", 0x140, 0x10600, 0x140},
      {"", 0x40140, 0x10600, 0x40040},
      {"tracing", 0x140, 0x18600, 0x140},
      {"deadlocks=off", 0x140, 0x00600, 0x140},
      {"deadlocks=off,deadlocks=on", 0x140, 0x10600, 0x140},
      {"exceptions=off", 0x140, 0x10200, 0x140},
      {"exceptions=disable,exceptions=on", 0x140, 0x10600, 0x140},
      {"disableexceptiontelemetry", 0x140, 0x10200, 0x140},
      {"disablestacktelemetry", 0x140, 0x10400, 0x140},
      {"disableall", 0xC0140, 0x0, 0x40000},
      {"disablealloc,disabletracing", 0x140, 0x10600, 0x0},
      {"disable_heap_sampling,disable_async_sampling", 0xC0140, 0x10600, 0x140},
  };
  for (auto& c : cases) {
    ApplyRun run(c.options, c.caps);
    EXPECT_EQ(str(run.error), "") << c.options;
    EXPECT_EQ(statusWord, c.status) << c.options;
    EXPECT_EQ(capabilityWord, c.capsAfter) << c.options;
    EXPECT_EQ(str(run.options.optionText), c.options);
  }
  // Beyond the two words in the table, disableall also reaches into the options object.
  ApplyRun all("disableall");
  EXPECT_TRUE(all.options.disableNatives);
  EXPECT_EQ(all.options.exceptionsMode, 2);
}

TEST(OptionParser, ApplyModeWarningsAndLogLines) {
  // Old options are still accepted: the parse succeeds, and the log receives exactly one warning
  // that quotes the piece as it was written.
  struct {
    const char* piece;
    const char* warning;
  } cases[] = {
      {"builtinprobes=all",
       "warning: deprecated option \"builtinprobes=all\" ignored; it corresponds to the default behavior"},
      {"filters=a.*", "warning: deprecated option \"filters=a.*\" ignored; configure CPU tracing settings instead"},
      {"samplingperiod=5",
       "warning: deprecated option \"samplingperiod=5\" ignored; configure CPU sampling settings instead"},
      {"samplingdelta=2",
       "warning: deprecated option \"samplingdelta=2\" ignored; configure CPU sampling settings instead"},
      {"walltimespec=x",
       "warning: deprecated option \"walltimespec=x\" ignored; configure CPU sampling/tracing settings instead"},
      {"noj2ee", "warning: deprecated option \"noj2ee\" ignored; configure CPU sampling/tracing settings instead"},
      {"disablej2ee",
       "warning: deprecated option \"disablej2ee\" ignored; use probe_off=* or probe_disable=* options instead"},
      {"profileruipath=C:\\ui",
       "warning: obsolete option \"profileruipath=C:\\ui\" ignored; profiler UI won't launch; to fix this issue, "
       "install the newest IDE plugin"},
      {"onlylocal", "warning: obsolete option \"onlylocal\" ignored; see description of \"listen\" for alternative"},
      {"noperclassgc", "warning: deprecated option \"noperclassgc\" ignored; allocation is always per-class now"},
  };
  for (auto& c : cases) {
    ApplyRun run(c.piece);
    EXPECT_EQ(str(run.error), "") << c.piece;
    // An assertion, not an expectation, because the next line reads the first entry.
    ASSERT_EQ(run.log.size(), 1u) << c.piece;
    EXPECT_EQ(run.log[0], c.warning);
    // Echoed to the standard output with the line prefix.
    EXPECT_TRUE(std::regex_match(run.out, std::regex("31\\.4-277 [0-9]+\\.[0-9]{3}: (.|\\n)*\\n")));
    EXPECT_NE(run.out.find(c.warning), std::string::npos) << c.piece;
  }
  // The one warning of validation mode.
  LogCapture capture;
  PlainOptions o;
  ZString error;
  u64 word = kToolWord;
  bool help = false;
  // filters=x is silent here and warns only in apply mode.
  o.parse(error, ZString("noperclassgc,filters=x"), &word, &help, false);
  EXPECT_EQ(capture.messages(), std::vector<std::string>{"warning: deprecated option \"noperclassgc\" ignored; "
                                                         "allocation is always per-class now"});

  // Log lines that are not echoed.
  ApplyRun paths("probeclasspath=a.jar;b.jar,probebootclasspath=c.jar");
  // One line for each path entry, in the order given.
  EXPECT_EQ(paths.log, (std::vector<std::string>{"probeSystemClassPath: a.jar", "probeSystemClassPath: b.jar",
                                                 "probeBootClassPath: c.jar"}));
  EXPECT_EQ(paths.out, "");
  ApplyRun delay("delay=5", 0x540);
  // The delay is dropped, not refused: the parse goes on and the field keeps its default of 0.
  EXPECT_EQ(delay.log, std::vector<std::string>{"warning: ignoring 'delay' in attach mode"});
  EXPECT_EQ(delay.out, "");
  EXPECT_EQ(delay.options.delayMs, 0);
}

TEST(OptionParser, PeriodicHprofOnIbm) {
  // A global flag, raised only around this one parse so that other tests do not run as IBM Java.
  ourIsIbm = true;
  ApplyRun ibm("periodichprof=5");
  ourIsIbm = false;
  EXPECT_EQ(str(ibm.error), "'periodichprof' cannot be used with IBM Java; use 'periodicmem' instead");
}

TEST(OptionParser, StartupHelpAndErrors) {
  const std::string usage =
      "\nZorvane Java Profiler 2031.4-b277 JVMTI agent usage: -agentpath:<path to agent library>=[<option>, ...]\n"
      "\nAvailable options are described here:\n";
  // The fixed part is compared exactly, the rest only by its shape: one link and a line end.
  EXPECT_EQ(str(optionsUsageText()).substr(0, usage.size()), usage);
  EXPECT_TRUE(std::regex_match(str(optionsUsageText()).substr(usage.size()), std::regex("https://[^\\s]+\\n")));

  LogConfig::quiet = false;
  {
    LogCapture log;
    PlainOptions o;
    testing::internal::CaptureStdout();
    // False means that the agent should not start, which holds for help as well as for an error.
    // monitors was read before help and is set; nonsense after it was never reached, so nothing is
    // logged.
    EXPECT_FALSE(parseStartupOptions(o, ZString("monitors,help,nonsense")));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), str(optionsUsageText()));
    EXPECT_TRUE(log.messages().empty());
    EXPECT_TRUE(o.monitors);
  }
  {
    LogCapture log;
    PlainOptions o;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(parseStartupOptions(o, ZString("tracing,bogus")));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(log.messages(), std::vector<std::string>{"Cannot start: invalid option: bogus"});
    // The output is the error line followed by the usage text. It is split from the end, where the
    // length is known, because the prefix holds a running time that differs between runs.
    EXPECT_TRUE(std::regex_match(out.substr(0, out.size() - str(optionsUsageText()).size()),
                                 std::regex("31\\.4-277 [0-9]+\\.[0-9]{3}: Cannot start: invalid option: bogus\\n")));
    EXPECT_EQ(out.substr(out.size() - str(optionsUsageText()).size()), str(optionsUsageText()));
  }
  {
    LogCapture log;
    PlainOptions o;
    testing::internal::CaptureStdout();
    // parseStartupOptions() has no parameter for the word, so the global one gets a known value
    // first.
    capabilityWord = 0x140;
    EXPECT_TRUE(parseStartupOptions(o, ZString("sampling")));
    // Success prints nothing, neither usage nor a log line.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(o.sampling);
  }
}

TEST(OptionParser, SetProbeModeByPattern) {
  ProbeModeList list;
  setProbeModeByPattern(list, ZString("com.acme.A"), PROBE_AUTO);
  setProbeModeByPattern(list, ZString("com.zorvane.probes.builtin.XSupport"), PROBE_ON);
  setProbeModeByPattern(list, ZString("com.acme.B"), PROBE_ON);
  setProbeModeByPattern(list, ZString("com.acme.A"), PROBE_OFF);
  // Four calls but three entries: the second call for com.acme.A changes its mode in place at
  // index 0.
  ASSERT_EQ(list.names.size, 3);
  EXPECT_EQ(list.modes.get(0), PROBE_OFF);
  // Reaches both com.acme probes and leaves XSupport at index 1 as it was.
  setProbeModeByPattern(list, ZString("*"), PROBE_AUTO);
  EXPECT_EQ(list.modes.get(0), PROBE_AUTO);
  EXPECT_EQ(list.modes.get(1), PROBE_ON);
  EXPECT_EQ(list.modes.get(2), PROBE_AUTO);
  // A pattern is never added to the list.
  EXPECT_EQ(list.names.indexOf(ZString("*")), -1);
  // The exact name reaches a support probe where a pattern would not. PROBE_DISABLED removes the
  // entry and is not stored as a mode.
  setProbeModeByPattern(list, ZString("com.zorvane.probes.builtin.XSupport"), PROBE_DISABLED);
  setProbeModeByPattern(list, ZString("com.acme.*"), PROBE_DISABLED);
  EXPECT_EQ(list.names.size, 0);
  EXPECT_EQ(list.modeOf(ZString("com.acme.A")), PROBE_ON);  // the default mode

  // Only a leading dot is expanded; a bare name comes back unchanged.
  EXPECT_EQ(str(builtinProbeName(ZString(".Sockets"))), "com.zorvane.probes.builtin.Sockets");
  EXPECT_EQ(str(builtinProbeName(ZString("Sockets"))), "Sockets");
}

TEST(OptionParser, ToLowerCase) {
  // Works in place and on ASCII letters only. The two bytes are a capital letter in UTF-8 and must
  // survive unchanged, since lowering single bytes would break such characters.
  ZString text("Mixed-CASE_\xC3\x84z");
  toLowerCase(text);
  EXPECT_EQ(str(text), "mixed-case_\xC3\x84z");
}

}  // namespace
