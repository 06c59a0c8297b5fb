/*
 * Applies the log-related start-up options to LogConfig and answers later queries about internal
 * and debug options. applyLogOptions scans the raw option text itself and passes over pieces it
 * does not know, since Options::parse judges those. The query methods search the lists which that
 * parse fills, so they belong after it. A static initialiser hands isDebugEnabled to the log as
 * its debug feature test.
 */
#include "state/LogOptions.h"

#include "foundation/AgentLog.h"
#include "foundation/CommonUtils.h"
#include "foundation/WinProcess.h"
#include "state/JavaGlobals.h"
#include "state/OptionParser.h"
#include "state/SessionName.h"

#include <cstdint>
#include <cstring>

namespace {

// Smallest size limit of a united log file that the option accepts.
constexpr i64 kMinimumSizeLimit = 10240;

}  // namespace

void applyLogOptions(Options& options, const ZString& optionText) {
  ZVector<ZString> pieces;
  split(optionText, ",", pieces);

  LogLockGuard guard;
  namespace cfg = LogConfig;
  for (i32 i = 0; i < pieces.size; i++) {
    const ZString& piece = pieces.get(i);
    ZString value;
    if (optionValue(piece, "logdir=", value)) {
      cfg::logDirectory = value;
    } else if (optionValue(piece, "sessionname=", value)) {
      ZString name = expandEnvironmentReferences(value.replace(ZString("{default}"), options.defaultSessionName));
      // An empty result keeps the earlier session name.
      if (name.length > 0) options.sessionName = name;
    } else if (isOption(piece, "united_log")) {
      cfg::united = true;
    } else if (isOption(piece, "log_sys_time")) {
      cfg::logSysTime = true;
    } else if (optionValue(piece, "log_file_size_limit=", value)) {
      i64 limit = ZString::parseLong(value.text);
      // 10240 itself is not accepted, and a smaller value leaves the old limit; 3000000000 is cut
      // to INT32_MAX.
      if (limit > kMinimumSizeLimit) cfg::sizeLimit = limit > INT32_MAX ? INT32_MAX : (i32)limit;
    } else if (isOption(piece, "quiet")) {
      cfg::quiet = true;
    } else if (isOption(piece, "_exit_on_exception")) {
      cfg::exitOnException = true;
    } else if (isOption(piece, "_ps")) {
      cfg::printProcesses = true;
    }
  }
  cfg::sessionName = options.sessionName;

  ZVector<ZString> args;
  getOwnCommandLine(args);
  for (i32 i = 1; i < args.size; i++) {
    if (!args.get(i).startsWith("-Dfile.encoding=")) continue;
    ZString encoding = args.get(i);
    toLowerCase(encoding);
    // Both "UTF-8" and "utf8" match; "UTF-16" lacks the 8 and does not.
    if (containsText(encoding, "utf") && containsText(encoding, "8")) {
      cfg::consoleIsUtf8 = true;
      break;
    }
  }
  cfg::configured = false;
}

// The name must include the leading underscore, because the parse stores the whole piece.
bool Options::hasInternalOption(const char* name) const {
  for (i32 i = 0; i < internalOptions.size; i++) {
    if (isOption(internalOptions.get(i), name)) return true;
  }
  return false;
}

// The first match wins. The number is read from the raw text, without the decoding that
// getInternalString gets from optionValue.
i32 Options::getInternalInt(const char* name, i32 defaultValue) const {
  ZString prefix = ZString(name) + "=";
  for (i32 i = 0; i < internalOptions.size; i++) {
    ZString rest;
    if (internalOptions.get(i).afterPrefix(prefix.text, &rest)) return (i32)ZString::parseLong(rest.text);
  }
  return defaultValue;
}

ZString Options::getInternalString(const char* name) const {
  ZString prefix = ZString(name) + "=";
  for (i32 i = 0; i < internalOptions.size; i++) {
    ZString value;
    if (optionValue(internalOptions.get(i), prefix, value)) return value;
  }
  return ZString();
}

bool Options::isDebugEnabled(const char* feature) const {
  if (debugAll) return true;
  for (i32 i = 0; i < debugFeatures.size; i++) {
    if (isOption(debugFeatures.get(i), feature)) return true;
  }
  return false;
}

namespace {
// The rooms below the options ask the log whether a debug feature is on.
[[maybe_unused]] const bool kDebugQuerySet =
    (setDebugFeatureQuery([](const char* feature) { return ourOptions.isDebugEnabled(feature); }), true);
}  // namespace
