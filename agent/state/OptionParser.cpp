/*
 * Turns the agent's comma-separated option text into an Options object, capability bits, status
 * bits and the start-up probe list. parseStartupOptions parses with applyMode on and prints the
 * error or the usage text. validateStartupOptionsText runs the same parse with applyMode off,
 * which leaves statusWord and startupProbeModes alone. Options::parse first replaces deprecated
 * pieces, then handles the rest from left to right, and last checks combinations that depend on
 * several options. A failure is a non-empty error text, and the first one ends the parse. Log
 * options are merely accepted here, as applyLogOptions handles them.
 */
#include "state/OptionParser.h"

#include "foundation/AgentLog.h"
#include "foundation/CommonUtils.h"
#include "foundation/WinSystem.h"
#include "state/JavaGlobals.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// Marks a value whose remaining characters are pairs of hex digits; see decodeQuotedOption.
constexpr const char* kQuotedPrefix = "ZORQUOTED";
constexpr const char* kBuiltinPrefix = "com.zorvane.probes.builtin.";
// Where the usage text sends the user for the description of every option.
constexpr const char* kOptionsHelpUrl = "https://www.zorvane.com/help/agent/options.html";

// Short names, completed by builtin(). The parse enters all of them in the probe list, and
// removeBuiltinProbes takes exactly these out again, so a probe that "disableall" must remove has
// to be listed here.
constexpr const char* kBuiltinProbes[] = {
    "AsyncChannels",    "AwtEvents",     "Cassandra",   "CassandraLW", "ClassLoading", "Databases", "DatabasesLW",
    "DirectoryStreams", "Files",         "FilesLW",     "HBase",       "HBaseLW",      "JNDI",      "JPA_DataNucleus",
    "JPA_EclipseLink",  "JPA_Hibernate", "JPA_OpenJPA", "JUnitTests",  "MongoDB",      "MongoDBLW", "Processes",
    "Servlets",         "ServletsLW",    "Sockets",     "SocketsLW",   "Sync",         "TestNG",    "Threads",
};

// The subset of kBuiltinProbes that the parse moves from PROBE_ON to PROBE_AUTO. A name found only
// here would still be added to the list, but "disableall" would not remove it.
constexpr const char* kAutoProbes[] = {
    "AsyncChannels",   "Databases",   "DirectoryStreams", "MongoDB", "Cassandra", "HBase",    "JPA_Hibernate",
    "JPA_EclipseLink", "JPA_OpenJPA", "JPA_DataNucleus",  "Files",   "JNDI",      "Servlets", "Sockets",
};

// Bits of the capability word that the options read or clear; the kStatus constants below are bits
// of statusWord. The values must agree with the bit lists in JavaGlobals.h.
constexpr u64 kTracingAllowed = 0x40;
constexpr u64 kAllocAllowed = 0x100;
constexpr u64 kAttachMode = 0x400;
constexpr u64 kHeapSampling = 0x40000;
constexpr u64 kAsyncSampling = 0x80000;

constexpr u64 kStatusTracingAsked = 0x8000;
constexpr u64 kStatusDeadlocks = 0x10000;
constexpr u64 kStatusExceptions = 0x400;
constexpr u64 kStatusStackTelemetry = 0x200;

ZString builtin(const char* shortName) { return ZString(kBuiltinPrefix) + shortName; }

i32 hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Callers test this before they cast to i32; otherwise 4294967297 would be cut to 1 and pass as a
// valid value.
bool fitsI32(i64 value) { return value >= INT32_MIN && value <= INT32_MAX; }

// A number that must be well-formed: false for malformed text and for values
// beyond 32 bits.
bool strictNumber(const ZString& text, i64& value) {
  bool error = false;
  value = ZString::parseLong(text.text, &error);
  return !error && fitsI32(value);
}

// A lenient number: malformed text reads 0; values beyond 32 bits are kept
// in 64 bits so that range tests see them.
i64 lenientNumber(const ZString& text) { return ZString::parseLong(text.text); }

void warn(const ZString& text) { logMessage(text, stdout); }

ZString quoted(const ZString& text) { return ZString("\"") + text + "\""; }

ZString deprecatedIgnored(const ZString& piece, const char* advice) {
  return ZString("warning: deprecated option ") + quoted(piece) + " ignored; " + advice;
}

// Pass 1: deprecated options are dropped (with a warning) or rewritten.
void rewriteDeprecated(const ZVector<ZString>& pieces, ZVector<ZString>& kept, bool applyMode) {
  // Each piece is either dropped with a warning, replaced by its modern form or kept as it is, and
  // the order of the kept pieces stays the same. This matters because later probe options override
  // earlier ones. For example, "probe=classloading" becomes
  // "probe_on=com.zorvane.probes.builtin.ClassLoading". An unknown piece is kept too, so that the
  // main pass can refuse it.
  for (i32 i = 0; i < pieces.size; i++) {
    const ZString& t = pieces.get(i);
    ZString warning;
    ZString replacement;
    ZString x;
    // An exact comparison, so "builtinprobes=none" gets past it and is rewritten further down.
    if (isOption(t, "builtinprobes=all")) {
      warning = deprecatedIgnored(t, "it corresponds to the default behavior");
    } else if (t.startsWith("filters=")) {
      warning = deprecatedIgnored(t, "configure CPU tracing settings instead");
    } else if (t.startsWith("samplingperiod=") || t.startsWith("samplingdelta=")) {
      warning = deprecatedIgnored(t, "configure CPU sampling settings instead");
    } else if (t.startsWith("walltimespec=") || isOption(t, "noj2ee")) {
      warning = deprecatedIgnored(t, "configure CPU sampling/tracing settings instead");
    } else if (isOption(t, "disablej2ee")) {
      warning = deprecatedIgnored(t, "use probe_off=* or probe_disable=* options instead");
    } else if (t.startsWith("profileruipath")) {
      warning = ZString("warning: obsolete option ") + quoted(t) +
                " ignored; profiler UI won't launch; to fix this issue, install the newest IDE plugin";
    } else if (isOption(t, "onlylocal")) {
      warning = ZString("warning: obsolete option ") + quoted(t) +
                " ignored; see description of \"listen\" for alternative";
    } else {
      if (isOption(t, "builtinprobes=none")) {
        replacement = ZString("probe_disable=") + kBuiltinPrefix + "*";
      } else if (t.afterPrefix("probe=", &x)) {
        if (x == ZString("classloading")) x = builtin("ClassLoading");
        replacement = ZString("probe_on=") + x;
      } else if (t.afterPrefix("noprobe=", &x)) {
        if (x == ZString("classloading")) x = ZString("ClassLoading");
        replacement = ZString("probe_disable=") + kBuiltinPrefix + x;
      }
      if (replacement.length > 0) {
        warning = ZString("warning: deprecated option: ") + quoted(t) + "; using " + quoted(replacement) + " instead";
        kept.add(replacement);
      } else {
        kept.add(t);
      }
    }
    // Without applyMode the text is only being checked, so these warnings are not printed.
    if (applyMode && warning.length > 0) warn(warning);
  }
}

// Appends the entries of a ';'-separated class path; false with the error
// text when attaching and an entry is not a jar.
bool addClassPath(const ZString& value, bool attaching, const char* attachError, const char* logText,
                  ZVector<ZString>& list, bool applyMode, ZString& error) {
  ZVector<ZString> entries;
  split(value, ";", entries);
  for (i32 i = 0; i < entries.size; i++) {
    const ZString& entry = entries.get(i);
    if (attaching) {
      // The test runs on a lower-case copy, so "Probe.JAR" is accepted while the list and the
      // error text keep the original spelling. Entries before a refused one are already in the
      // list when false is returned.
      ZString lower = entry;
      toLowerCase(lower);
      if (!lower.endsWith(ZString(".jar"))) {
        error = ZString(attachError) + entry;
        return false;
      }
    }
    if (applyMode) logMessage(ZString(logText) + entry, nullptr);
    list.add(entry);
  }
  return true;
}

// Works by exact name, so entries outside kBuiltinProbes stay, among them AgentLoadingSupport and
// probes the user named.
void removeBuiltinProbes(ProbeModeList& list) {
  for (const char* name : kBuiltinProbes) {
    i32 index = list.names.indexOf(builtin(name));
    if (index >= 0) list.removeAt(index);
  }
}

// Builds one entry of the trigger text: 60 with CaptureMemorySnapshot gives the line
// "TimerListener delay=60s" and below it the action, indented by two spaces. The caller appends
// the result to triggerText, so several periodic options add up instead of replacing each other.
ZString timerTrigger(i64 seconds, const char* action) {
  ZString text("TimerListener delay=");
  text.append((long long)seconds);
  text.append("s\n  ");
  text.append(action);
  text.append("\n");
  return text;
}

// Same two-line form as timerTrigger; maxTriggerCount=1 is part of the text for every threshold.
ZString heapUsageTrigger(i64 percent, const char* action) {
  ZString text("HeapMemoryUsageListener usageThresholdPercent=");
  text.append((long long)percent);
  text.append(" minimumTimeToActivateMs=0 maxTriggerCount=1\n  ");
  text.append(action);
  text.append("\n");
  return text;
}

bool isHostNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == ':';
}

}  // namespace

// Matches the whole piece only: "quiet" does not match "quietly". The length is compared first, so
// memcmp never reads past the end of the piece.
bool isOption(const ZString& piece, const char* option) {
  size_t n = strlen(option);
  return (size_t)piece.length == n && memcmp(piece.text, option, n) == 0;
}

bool containsText(const ZString& text, const char* sought) {
  return ZString::indexOf(text.text, text.length, sought, (i32)strlen(sought)) >= 0;
}

// Changes A to Z only; all other bytes, including those of multi-byte characters, are copied as
// they are, whatever the locale.
void toLowerCase(ZString& text) {
  ZString lower;
  const char* chars = text.text;
  for (i32 i = 0; i < text.length; i++) {
    char c = chars[i];
    lower.append(c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c);
  }
  text = lower;
}

// Lets a value carry characters that would otherwise split the option text, above all the comma:
// "ZORQUOTED612C62" decodes to "a,b". Upper-case and lower-case digits both work. A value without
// the prefix, with an odd number of digits or with a character that is no hex digit is returned
// unchanged, not reported as an error.
ZString decodeQuotedOption(const ZString& value) {
  if (!value.startsWith(kQuotedPrefix)) return value;
  i32 start = (i32)strlen(kQuotedPrefix);
  i32 digits = value.length - start;
  if (digits % 2 != 0) return value;
  const char* chars = value.text;
  ZString decoded;
  for (i32 i = start; i < value.length; i += 2) {
    i32 high = hexDigit(chars[i]);
    i32 low = hexDigit(chars[i + 1]);
    if (high < 0 || low < 0) return value;
    decoded.append((char)(high * 16 + low));
  }
  return decoded;
}

// Writes value only when the prefix matches, so a chain of tests can share one variable. The
// prefix has to contain the "=", and the text after it is decoded if it is quoted.
bool optionValue(const ZString& option, const char* prefix, ZString& value) {
  ZString rest;
  if (!option.afterPrefix(prefix, &rest)) return false;
  value = decodeQuotedOption(rest);
  return true;
}

bool optionValue(const ZString& option, const ZString& prefix, ZString& value) {
  return optionValue(option, prefix.text, value);
}

// "8849-8859" gives that range and "8849" gives the same port twice. Text with more than two parts
// is read as one number, which is malformed and so fails the range test. The limits are tested on
// the 64-bit values, not on the cut ones. from and to are written even when the result is false,
// so callers must look at the result first.
bool parsePortRange(const ZString& value, i32& from, i32& to) {
  ZVector<ZString> pieces;
  split(value, "-", pieces);
  if (pieces.size == 2) {
    i64 a = lenientNumber(pieces.get(0));
    i64 b = lenientNumber(pieces.get(1));
    from = (i32)a;
    to = (i32)b;
    return a >= 1 && a <= 65535 && b >= 1 && b <= 65535 && a <= b;
  }
  i64 a = lenientNumber(value);
  from = to = (i32)a;
  return a >= 1 && a <= 65535;
}

// A leading dot is short for the built-in package: ".Databases" becomes
// "com.zorvane.probes.builtin.Databases". Other names, "*" included, pass unchanged.
ZString builtinProbeName(const ZString& name) {
  if (name.startsWith(".")) return ZString("com.zorvane.probes.builtin") + name;
  return name;
}

// Sets or removes probes by name or by a pattern with "*". An exact name is added if the list
// lacks it, which is how a probe that is not built in gets into the list. A pattern changes only
// entries that are already there, and PROBE_DISABLED removes entries instead of storing a mode.
void setProbeModeByPattern(ProbeModeList& list, const ZString& name, i32 mode) {
  bool pattern = containsText(name, "*");
  if (!pattern && mode != PROBE_DISABLED) list.set(name, (PROBE_ACTIVITY_MODE)mode);
  ZVector<i32> removals;
  for (i32 i = 0; i < list.names.size; i++) {
    const ZString& n = list.names.get(i);
    // Patterns pass over built-in probes whose names end in "Support", so "probe_disable=*" leaves
    // AgentLoadingSupport in place. Such a probe can be changed only by its exact name.
    if (pattern && n.startsWith(kBuiltinPrefix) && n.endsWith(ZString("Support"))) continue;
    if (!wildcardMatch(name, n)) continue;
    if (mode == PROBE_DISABLED) {
      removals.add(i);
    } else {
      list.set(n, (PROBE_ACTIVITY_MODE)mode);
    }
  }
  // Removal waits until the scan is over and runs from the highest index down, so that the
  // collected indices stay valid: removing entry 2 first would shift entry 5 to 4.
  for (i32 i = removals.size - 1; i >= 0; i--) list.removeAt(removals.get(i));
}

ZString optionsUsageText() {
  ZString text(
      "\nZorvane Java Profiler 2031.4-b277 JVMTI agent usage: "
      "-agentpath:<path to agent library>=[<option>, ...]\n"
      "\nAvailable options are described here:\n");
  text.append(kOptionsHelpUrl);
  text.append("\n");
  return text;
}

// Checks an option text with throw-away options. An empty result means the text is valid or asks
// for help.
ZString validateStartupOptionsText(const ZString& text) {
  Options options;
  // 0x40, 0x100, 0x40000 and 0x80000: tracing, allocation instrumentation, heap sampling and
  // asynchronous sampling are all permitted. The attach bit 0x400 is absent, so the text is judged
  // by the rules of a normal start, where class path entries need not be jars.
  u64 capabilities = 0xC0140;
  bool help = false;
  ZString error;
  options.parse(error, text, &capabilities, &help, false);
  return error;
}

// Returns the same text it leaves in error: empty on success and for "help", otherwise the reason
// for refusing. Options take effect as they are read, so after a failure the object and the
// capability word hold the changes made up to that point.
ZString Options::parse(ZString& error, const ZString& text, u64* capabilityWord, bool* helpRequested,
                       bool applyMode) {
  error = ZString();
  // The parameter hides the global of the same name. Changes go straight into the caller's word,
  // and the attach bit is read once, before any option is handled.
  u64& caps = *capabilityWord;
  bool attaching = (caps & kAttachMode) != 0;

  if (applyMode) {
    // Every parse starts from the defaults: an attach after a failed one
    // parses its string into the same options and probe list again.
    restoreDefaults();
    // names and modes are parallel lists, so both must be emptied together.
    startupProbeModes.names.removeRange(0, startupProbeModes.names.size);
    startupProbeModes.modes.removeRange(0, startupProbeModes.modes.size);
    optionText = text;
    // The order of these steps decides the defaults: all built-in probes start on, the automatic
    // ones are then moved to auto, and Sync is switched off last. Options read later override the
    // result.
    for (const char* name : kBuiltinProbes) startupProbeModes.set(builtin(name), PROBE_ON);
    for (const char* name : kAutoProbes) setProbeModeByPattern(startupProbeModes, builtin(name), PROBE_AUTO);
    setProbeModeByPattern(startupProbeModes, builtin("Sync"), PROBE_OFF);
    startupProbeModes.set(builtin("AgentLoadingSupport"), PROBE_ON);
    // When attaching, the two test framework probes are not in the default list, so a pattern
    // cannot reach them, but "probe_on=" with the exact name still adds one.
    if (attaching) {
      for (const char* name : {"JUnitTests", "TestNG"}) {
        i32 index = startupProbeModes.names.indexOf(builtin(name));
        if (index >= 0) startupProbeModes.removeAt(index);
      }
    }
  }

  ZVector<ZString> pieces;
  // The split comes before any decoding, so a comma inside a value must be written in the quoted
  // form.
  split(text, ",", pieces);
  ZVector<ZString> options;
  rewriteDeprecated(pieces, options, applyMode);

  // Tells which unit telemetryLimit holds: seconds when false, records when true. The last of the
  // two limit options decides, and the conversion after the loop depends on it.
  bool pointLimit = false;
  for (i32 i = 0; i < options.size; i++) {
    const ZString& t = options.get(i);
    ZString v;
    i64 n = 0;

    if (isOption(t, "help")) {
      // Ends the parse at once, so pieces after "help" are not checked, whereas an invalid piece
      // before it has already ended the parse with an error.
      if (helpRequested != nullptr) *helpRequested = true;
      error = ZString();
      return error;
    }

    // Recording and mode options.
    if (isOption(t, "tracing")) {
      tracing = true;
      if (applyMode) statusWord |= kStatusTracingAsked;
    } else if (isOption(t, "call_counting")) {
      callCounting = true;
    } else if (isOption(t, "noperclassgc")) {
      warn(deprecatedIgnored(t, "allocation is always per-class now"));
    } else if (isOption(t, "allocsampled")) {
      // The same bits that statusWord uses for an allocation recording with sampled stacks;
      // "alloc_object_counting" stores the counting variant, and the later of the two wins.
      allocMode = 0x2002;
    } else if (isOption(t, "alloc_object_counting")) {
      allocMode = 0x4002;
    } else if (isOption(t, "disablealloc")) {
      caps &= ~kAllocAllowed;
    } else if (isOption(t, "disabletracing")) {
      caps &= ~kTracingAllowed;
    } else if (isOption(t, "disablenatives")) {
      disableNatives = true;
    } else if (isOption(t, "disable_heap_sampling")) {
      caps &= ~kHeapSampling;
    } else if (isOption(t, "deadlocks=off")) {
      if (applyMode) statusWord &= ~kStatusDeadlocks;
    } else if (isOption(t, "deadlocks=on")) {
      if (applyMode) statusWord |= kStatusDeadlocks;
    }
    // Probe options.
    else if (optionValue(t, "probeclasspath=", v)) {
      if (!addClassPath(v, attaching, "'probeclasspath' accepts only JAR files in attach mode: ",
                        "probeSystemClassPath: ", probeClassPath, applyMode, error))
        return error;
    } else if (optionValue(t, "probebootclasspath=", v)) {
      if (!addClassPath(v, attaching, "in attach mode 'probebootclasspath' accepts only JAR files: ",
                        "probeBootClassPath: ", probeBootClassPath, applyMode, error))
        return error;
    } else if (optionValue(t, "probe_disable=", v)) {
      // Probe options act in the order given. "probe_disable=*,probe_on=.Databases" empties the
      // list except for the Support probes and then adds Databases; the other way round, Databases
      // is removed as well.
      if (applyMode) setProbeModeByPattern(startupProbeModes, builtinProbeName(v), PROBE_DISABLED);
    } else if (optionValue(t, "probe_auto=", v)) {
      if (applyMode) setProbeModeByPattern(startupProbeModes, builtinProbeName(v), PROBE_AUTO);
    } else if (optionValue(t, "probe_off=", v)) {
      if (applyMode) setProbeModeByPattern(startupProbeModes, builtinProbeName(v), PROBE_OFF);
    } else if (optionValue(t, "probe_on=", v)) {
      if (applyMode) setProbeModeByPattern(startupProbeModes, builtinProbeName(v), PROBE_ON);
    } else if (optionValue(t, "probetablelengthlimit=", v)) {
      // Malformed text reads as 0, which the lower limit of 1 refuses, so the lenient reading is
      // enough here and in the other options that demand a positive number.
      n = lenientNumber(v);
      if (n < 1 || !fitsI32(n)) return error = "'probetablelengthlimit' value is invalid (should be positive)";
      probeTableLengthLimit = (i32)n;
    } else if (optionValue(t, "deadthreadlimit=", v)) {
      n = lenientNumber(v);
      if (n < 1 || !fitsI32(n)) return error = "'deadthreadlimit' value is invalid (should be positive)";
      deadThreadLimit = (i32)n;
    }
    // Telemetry, trigger and further recording options.
    else if (isOption(t, "exceptions=disable") || isOption(t, "disableexceptiontelemetry")) {
      if (applyMode) statusWord &= ~kStatusExceptions;
      // Mode 2 stands for disabled. Both "exceptions=off" and "exceptions=on" store 1 and differ
      // only in the status bit.
      exceptionsMode = 2;
    } else if (isOption(t, "exceptions=off")) {
      if (applyMode) statusWord &= ~kStatusExceptions;
      exceptionsMode = 1;
    } else if (isOption(t, "exceptions=on")) {
      if (applyMode) statusWord |= kStatusExceptions;
      exceptionsMode = 1;
    } else if (isOption(t, "disablestacktelemetry")) {
      if (applyMode) statusWord &= ~kStatusStackTelemetry;
    } else if (isOption(t, "disableoomedumper")) {
      disableOomeDumper = true;
    } else if (optionValue(t, "periodicmem=", v)) {
      n = lenientNumber(v);
      if (n < 1 || !fitsI32(n)) return error = "'periodicmem' value is invalid (should be positive)";
      triggerText.append(timerTrigger(n, "CaptureMemorySnapshot"));
    } else if (optionValue(t, "periodichprof=", v)) {
      // Looks at the JVM only when the options are applied; a mere check of the text gives the
      // same answer in every JVM.
      if (applyMode && ourIsIbm)
        return error = "'periodichprof' cannot be used with IBM Java; use 'periodicmem' instead";
      n = lenientNumber(v);
      if (n < 1 || !fitsI32(n)) return error = "'periodichprof' value is invalid (should be positive)";
      triggerText.append(timerTrigger(n, "CaptureHprofSnapshot"));
    } else if (optionValue(t, "periodicperf=", v)) {
      n = lenientNumber(v);
      if (n < 1 || !fitsI32(n)) return error = "'periodicperf' value is invalid (should be positive)";
      triggerText.append(timerTrigger(n, "CapturePerformanceSnapshot"));
    } else if (isOption(t, "disableall")) {
      // Combines several of the single switches. It acts at its place in the sequence, so a probe
      // option after it can add probes again.
      caps &= ~(kAsyncSampling | kAllocAllowed | kTracingAllowed);
      disableNatives = true;
      exceptionsMode = 2;
      if (applyMode) {
        removeBuiltinProbes(startupProbeModes);
        statusWord &= ~(kStatusDeadlocks | kStatusExceptions | kStatusStackTelemetry);
      }
    } else if (isOption(t, "monitors")) {
      monitors = true;
    } else if (isOption(t, "sampling")) {
      sampling = true;
      samplingModeBits = 0;
    } else if (isOption(t, "async_sampling_cpu")) {
      return error = ZString("'async_sampling_cpu' cannot be used: asynchronous sampling is not available on ") +
                     getPlatformName();
    } else if (isOption(t, "async_sampling_periodic")) {
      return error = ZString("'async_sampling_periodic' cannot be used: asynchronous sampling is not available on ") +
                     getPlatformName();
    } else if (isOption(t, "disable_async_sampling")) {
      caps &= ~kAsyncSampling;
    } else if (optionValue(t, "alloceach=", v)) {
      // Zero is a legal value here, so malformed text must be told apart from it: the lenient
      // reading would turn "abc" into a valid 0.
      if (!strictNumber(v, n) || n < 0) return error = "'alloceach' value is invalid (must be a number >= 0)";
      allocEach = (i32)n;
      // Only fills in plain recording when no mode is chosen yet, so "alloceach=10" and
      // "allocsampled" give 0x2002 in either order.
      if (allocMode == 0) allocMode = 2;
    } else if (optionValue(t, "allocsizelimit=", v)) {
      if (!strictNumber(v, n) || n < 0) return error = "'allocsizelimit' value is invalid (must be a number >= 0)";
      allocSizeLimit = (i32)n;
      if (allocMode == 0) allocMode = 2;
    }
    // Connection options.
    else if (optionValue(t, "port=", v)) {
      if (!parsePortRange(v, portFrom, portTo)) return error = "'port' value is invalid";
    } else if (optionValue(t, "listen=", v)) {
      if (containsText(v, ":"))
        return error =
                   "'listen' option no longer allows port specification; please use the dedicated "
                   "option 'port' to set the port";
      listen = v;
      if (v.length == 0) return error = "'listen' is invalid: empty value";
      // Every character is tested, the first too: "/etc" is no host name.
      const char* chars = v.text;
      for (i32 k = 0; k < v.length; k++) {
        if (!isHostNameChar(chars[k]))
          return error = "'listen' is invalid: value is not a valid IP address or host name";
      }
    } else if (isOption(t, "skip_advanced_port_check")) {
      skipAdvancedPortCheck = true;
    }
    // Logging options, applied before the parse.
    else if (isOption(t, "quiet") || isOption(t, "united_log") || isOption(t, "log_sys_time") || t.startsWith("sessionname=") ||
             t.startsWith("log_file_size_limit=")) {
    } else if (optionValue(t, "snapshot_name_format=", v)) {
      // An empty value keeps the format that was set before.
      if (v.length > 0) snapshotNameFormat = v;
    } else if (optionValue(t, "debug=", v)) {
      debugFeatures.add(v);
      if (v == ZString("all")) debugAll = true;
    } else if (t.startsWith("_")) {
      // Internal options are stored whole, underscore included, for hasInternalOption,
      // getInternalInt and getInternalString. No unknown name is refused here, and "_ps" and
      // "_exit_on_exception" land here too after the log has used them.
      internalOptions.add(t);
    } else if (isOption(t, "withdebugger")) {
      withDebugger = true;
    } else if (isOption(t, "delay=-1")) {
      // Must come before the general "delay=" test, which refuses negative numbers.
      delayMs = -1;
    } else if (optionValue(t, "delay=", v)) {
      // When attaching, the value is not even parsed, so a malformed delay is no error there.
      if (attaching) {
        if (applyMode) logMessage(ZString("warning: ignoring 'delay' in attach mode"), nullptr);
      } else {
        if (!strictNumber(v, n) || n < 0) return error = "'delay' is invalid";
        delayMs = (i32)n;
      }
    } else if (optionValue(t, "telemetrylimit=", v)) {
      n = lenientNumber(v);
      // The limit is kept in seconds in 32 bits: more hours do not fit.
      if (n < 1 || n > INT32_MAX / 3600)
        return error = "'telemetrylimit' value is invalid: number of hours should be >= 1";
      // Hours become seconds: 2 gives 7200. The conversion to records has to wait until after the
      // loop, because "telemetryperiod=" may still follow.
      telemetryLimit = (i32)(n * 3600);
      pointLimit = false;
    } else if (optionValue(t, "telemetry_point_limit=", v)) {
      n = lenientNumber(v);
      if (n < 1 || !fitsI32(n))
        return error = "'telemetry_point_limit' value is invalid: number of points should be >= 1";
      telemetryLimit = (i32)n;
      pointLimit = true;
    } else if (isOption(t, "onexit=memory")) {
      onExitMemory = true;
    } else if (isOption(t, "onexit=snapshot")) {
      onExitSnapshot = true;
    } else if (optionValue(t, "usedmem=", v)) {
      n = lenientNumber(v);
      if (n < 50 || n > 90)
        return error = "'usedmem' value is invalid: usage percent should be an integer in the range 50..90";
      triggerText.append(heapUsageTrigger(n, "CaptureMemorySnapshot"));
    } else if (optionValue(t, "usedmemhprof=", v)) {
      n = lenientNumber(v);
      if (n < 50 || n > 90)
        return error = "'usedmemhprof' value is invalid: usage percent should be an integer in the range 50..90";
      triggerText.append(heapUsageTrigger(n, "CaptureHprofSnapshot"));
    } else if (optionValue(t, "dir=", v)) {
      snapshotDir = v;
    } else if (optionValue(t, "tmpdir=", v)) {
      tmpDir = v;
    } else if (optionValue(t, "sampling_settings_path=", v)) {
      samplingSettingsPath = v;
    } else if (optionValue(t, "tracing_settings_path=", v)) {
      tracingSettingsPath = v;
    } else if (optionValue(t, "triggers=", v)) {
      triggersPath = v;
    } else if (optionValue(t, "profiler_dir=", v)) {
      profilerDir = v;
    } else if (optionValue(t, "ideport=", v)) {
      // A port number, or -1 for none; beyond that the value would be cut.
      n = lenientNumber(v);
      if (n < -1 || n > 65535) return error = "'ideport' value is invalid";
      idePort = (i32)n;
    } else if (optionValue(t, "telemetryperiod=", v)) {
      if (!strictNumber(v, n) || n < 0) return error = "telemetry period is invalid";
      telemetryPeriodMs = (i32)n;
    } else if (t.startsWith("logdir=")) {
    } else {
      // For an unknown option the piece itself is the error text; parseStartupOptions puts
      // "invalid option" in front of it.
      return error = t;
    }
  }

  // The conflicts are tested only now, when all options are known, so they are found in whatever
  // order the options were written.
  if (tracing && sampling) return error = "'tracing' cannot be used in combination with 'sampling'";
  if (tracing && callCounting) return error = "'tracing' cannot be used in combination with 'call_counting'";
  if (sampling && callCounting) return error = "'sampling' cannot be used in combination with 'call_counting'";
  // Refused only when both ways to record allocations are gone. This test must stay ahead of the
  // next step, which clears the instrumentation bit when heap sampling is available.
  if ((caps & (kAllocAllowed | kHeapSampling)) == 0 && allocMode != 0)
    return error = "'alloc*' options cannot be used in combination with 'disablealloc' or 'disableall'";
  // Allocations are recorded by heap sampling instead of instrumentation.
  if ((caps & kHeapSampling) != 0) caps &= ~kAllocAllowed;
  if ((caps & kTracingAllowed) == 0 && tracing)
    return error = "'tracing' cannot be used in combination with 'disabletracing' or 'disableall'";
  if ((caps & kTracingAllowed) == 0 && callCounting)
    return error = "'call_counting' cannot be used in combination with 'disabletracing' or 'disableall'";
  // Turns the time limit into a number of records; a limit given in points is one already. The
  // test for a positive period also keeps the division from dividing by zero.
  if (!pointLimit && telemetryPeriodMs > 0) {
    // In 64 bits, and kept within what the telemetry ring takes: at least
    // one record, at most INT32_MAX.
    i64 records = (i64)telemetryLimit * 1000 / telemetryPeriodMs;
    // With 2 hours and a period of 500 ms this is 7200 * 1000 / 500 = 14400 records. One hour with
    // a period of 4000000 ms gives 0, which is raised to 1.
    telemetryLimit = (i32)(records < 1 ? 1 : records > INT32_MAX ? INT32_MAX : records);
  }
  error = ZString();
  return error;
}

// Parses into the process-wide capability word with applyMode on. False means that the agent must
// not start, which covers a request for help as well as an invalid option; both print the usage
// text, but only the latter logs an error.
bool parseStartupOptions(Options& options, const ZString& text) {
  ZString error;
  bool help = false;
  options.parse(error, text, &capabilityWord, &help, true);
  if (!help && error.length == 0) return true;
  if (!help) logMessage(ZString("Cannot start: invalid option: ") + error, stdout);
  ZString usage = optionsUsageText();
  fwrite(usage.text, 1, (size_t)usage.length, stdout);
  // Pushes the text out now instead of leaving it in the stdout buffer.
  fflush(stdout);
  return false;
}
