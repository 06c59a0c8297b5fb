/*
 * Writes prefixed log lines to a per-process or shared numbered file, falling back to standard
 * error when no file is open. A message enters through logMessage, which takes the re-entrant
 * lock; logMessageLocked then runs the file set-up if the settings are not yet applied and passes
 * the text to writeLogLine. The set-up logs its own header through logMessage, so it re-enters the
 * same path while the lock is held. Console output takes a further route that replaces NUL bytes
 * and converts UTF-8 to the terminal's character set. Session naming and debug features come from
 * callbacks installed at run time, with fixed answers until then.
 */
#include "foundation/AgentLog.h"

#include "foundation/CriticalSection.h"
#include "foundation/Fatal.h"
#include "foundation/FileUtils.h"
#include "foundation/UptimeClock.h"
#include "foundation/Version.h"
#include "foundation/WinEnv.h"
#include "foundation/WinProcess.h"
#include "foundation/WinSystem.h"
#include "foundation/WinTime.h"

#include <cxxabi.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace LogConfig {
// Heap objects behind references get no destructor call at exit, so a message logged during static
// destruction still finds its strings.
ZString& logDirectory = *new ZString();
ZString& logFilePath = *new ZString();
ZString& sessionName = *new ZString();
// 1 MiB; it is compared only in united mode.
i32 sizeLimit = 1048576;
FILE* logFile = nullptr;
bool configured = false;
bool united = false;
bool quiet = false;
bool printProcesses = false;
bool stdErrOnly = false;
bool stdErrOnlyChecked = false;
bool logSysTime = false;
bool exitOnException = false;
bool consoleIsUtf8 = false;
}  // namespace LogConfig

namespace {

constexpr const char* kBannerPrefix = "[Zorvane Java Profiler 2031.4-b277] ";
// A united-mode search for a usable file gives up after this many numbers.
constexpr i32 kUnitedOpenAttempts = 1000;

// Created on first use and never freed, so the lock outlives static destruction just as the
// settings do.
CriticalSection& logLock() {
  static CriticalSection* lock = new CriticalSection(ZString("AgentLog"));
  return *lock;
}

// Set while the file is being set up: the header lines do not switch files.
bool settingUp = false;

ZString decimal(i64 value) {
  ZString text;
  text.append((long long)value);
  return text;
}

// Creates (or opens for appending) the log file, readable by its owner only:
// log files hold command lines. The log directory may be shared and the
// names are predictable, so the open follows no link, does not block on a
// FIFO, and takes only a regular file of our own user.
FILE* openLogFile(const ZString& path) {
  // The mode counts only when the file is created. O_APPEND puts each write at the current end of
  // the file, which processes sharing a united file depend on.
  int fd = open(path.text, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd < 0) return nullptr;
  struct stat st;
  int flags = -1;
  // The checks run on the open descriptor, not on the path, so they describe the very file that
  // will be written. O_NONBLOCK was needed only for the open and is cleared here.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || (flags = fcntl(fd, F_GETFL)) < 0 ||
      fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    close(fd);
    return nullptr;
  }
  FILE* file = fdopen(fd, "a");
  // After a successful fdopen the stream owns the descriptor and fclose releases it; after a
  // failed one it must be closed here.
  if (file == nullptr) close(fd);
  return file;
}

ZString unitedFileName(const ZString& stem, i64 n) { return stem + "." + decimal(n) + ".log"; }

// The highest N of the files "<stem>...<N>.log" in dir, at least 1.
i64 firstUnitedNumber(const ZString& dir, const ZString& stem) {
  i64 n = 1;
  ZVector<ZString> names;
  listDirectory(dir, &names);
  for (i32 i = 0; i < names.size; i++) {
    const ZString& name = names.get(i);
    // A longer name with the same start counts too: for stem "app", "app2.9.log" raises the result
    // to 9, which only makes the search start higher.
    if (!name.startsWith(stem) || !name.endsWith(ZString(".log"))) continue;
    ZString base = name.substring(0, name.length - 4);
    const char* chars = base.text;
    i32 dot = -1;
    // The number is what follows the last dot: "app.7.log" gives base "app.7" and value 7. A
    // per-process name such as "app-123.log" has no dot left and is skipped.
    for (i32 k = base.length - 1; k >= 0; k--) {
      if (chars[k] == '.') {
        dot = k;
        break;
      }
    }
    if (dot < 0) continue;
    i64 value = ZString::parseLong(base.substring(dot + 1).text);
    n = std::max(n, value);
  }
  return n;
}

void printBanner(const ZString& text) {
  fprintf(stderr, "%s\n", text.text);
  fflush(stderr);
}

// Opens the file for the current settings, prints the banner and writes the
// header; the caller holds the log lock.
void setUpLogFile(i64 now) {
  namespace cfg = LogConfig;
  // The environment can turn united mode on but not off.
  cfg::united = cfg::united || getEnvironmentVariable("ZORVANE_UNITED_LOG") == ZString("1");
  // Must be set before the header is logged: those lines pass through logMessageLocked, which
  // would otherwise start another set-up for each of them.
  cfg::configured = true;

  bool switched = false;
  ZString previousPath;
  // The old file gets a closing note while it is still open, and its path is kept so that the new
  // file can name it below. Clearing logFile at once means a failed reopening falls back to
  // standard error instead of a closed stream.
  if (cfg::logFile != nullptr) {
    writeLogLine(cfg::logFile, ZString("warning: log file will be changed"), now);
    fclose(cfg::logFile);
    cfg::logFile = nullptr;
    previousPath = cfg::logFilePath;
    switched = true;
  }

  ZString dir = cfg::logDirectory.length > 0 ? cfg::logDirectory : getSettingsDirectory(ZString("log"));
  makeDirectories(dir);

  // The session name may contain path separators; replacing them keeps the file inside dir.
  ZString stem = sanitizeFileName(getSessionName());
  if (!cfg::united) {
    cfg::logFilePath = joinPath(dir, stem + "-" + decimal(getProcessId()) + ".log");
    cfg::logFile = openLogFile(cfg::logFilePath);
  } else {
    i64 n = firstUnitedNumber(dir, stem);
    // Starts at the highest existing number and moves up past files that are too large or cannot
    // be opened. If app.3.log is over the limit, app.4.log is tried next. When all attempts fail,
    // logFilePath holds the last name tried, which the banner then reports.
    for (i32 attempt = 0; attempt < kUnitedOpenAttempts; attempt++, n++) {
      cfg::logFilePath = joinPath(dir, unitedFileName(stem, n));
      if (getFileSize(cfg::logFilePath) > cfg::sizeLimit) continue;
      cfg::logFile = openLogFile(cfg::logFilePath);
      if (cfg::logFile != nullptr) break;
    }
  }

  if (!cfg::quiet) {
    if (cfg::logFile != nullptr) {
      printBanner(ZString(kBannerPrefix) + "Log file: " + cfg::logFilePath);
    } else if (cfg::logDirectory.length == 0) {
      printBanner(ZString(kBannerPrefix) + "Cannot create log file: " + cfg::logFilePath + "\n" +
                  "  To specify alternate log directory use startup option 'logdir'");
    } else {
      printBanner(ZString(kBannerPrefix) + "Cannot create log file: " + cfg::logFilePath + "\n" +
                  "  Note: the log directory was altered using startup option 'logdir'");
    }
  }

  // From here on the header goes through logMessage, so it lands in the new file, or on standard
  // error if none could be opened and the log is not quiet.
  if (cfg::logFile != nullptr) logMessage(ZString("Log file: ") + cfg::logFilePath, nullptr);
  if (switched) logMessage(ZString("warning: log file changed from ") + previousPath, nullptr);

  ZVector<ZString> args;
  getOwnCommandLine(args);
  ZString commandLine("Command line:");
  for (i32 i = 0; i < args.size; i++) {
    commandLine.append("\n  ");
    commandLine.append(args.get(i));
  }
  logMessage(commandLine, nullptr);
  logMessage(ZString("Executable: ") + getProcessPathByPid(getProcessId()), nullptr);
  logMessage(getOsName() + "; version " + getOsVersion() + "; win64; 64-bit process", nullptr);
  logMessage(ZString("Today is ") + getDateText(), nullptr);
  logMessage(ZString("full_build_stamp: 2031.4.277 203104091517"), nullptr);
  logMessage(ZString("Agent library path: ") + getAgentLibraryPath(), nullptr);
  if (cfg::printProcesses || getEnvironmentVariable("Z_PS") == ZString("1")) {
    logMessage(describeProcesses(), nullptr);
  }
  logMessage(ZString("getTimeNsInfo: \"") + getTimeNsInfo() + "\"", nullptr);
}

// mayMoveOn: a united file past its size limit is left for the next one (not
// for the message whose set-up has just opened a file, however large the
// header made it).
void logMessageLocked(const ZString& message, FILE* alsoTo, bool mayMoveOn) {
  namespace cfg = LogConfig;
  i64 now = agentUptimeClock.elapsedMs();
  if (!cfg::stdErrOnlyChecked) {
    // Marked before the call, so the command line is examined only once, even if the check throws.
    cfg::stdErrOnlyChecked = true;
    cfg::stdErrOnly = isStdErrOnly();
  }
  if (!cfg::stdErrOnly) {
    // The comparison is strict: a position of 1048576 stays in the file, 1048577 moves on.
    // Clearing configured sends this message through the same set-up as a change of settings.
    if (mayMoveOn && cfg::united && cfg::logFile != nullptr && !settingUp && ftell(cfg::logFile) > cfg::sizeLimit) {
      cfg::configured = false;
    }
    if (!cfg::configured) {
      settingUp = true;
      try {
        setUpLogFile(now);
      } catch (...) {
        // Without this reset, later messages would still count as header lines and the united file
        // would never be switched again.
        settingUp = false;
        throw;
      }
      settingUp = false;
      // Logs the message that triggered the set-up, after the header. Passing false keeps a header
      // larger than the limit from starting set-up again without end.
      logMessageLocked(message, alsoTo, false);
      return;
    }
  }
  if (cfg::logFile != nullptr) {
    writeLogLine(cfg::logFile, message, now);
  } else if (!cfg::quiet) {
    writeLogLine(stderr, message, now);
  }
  if (alsoTo != nullptr && !cfg::quiet) writeLogLine(alsoTo, message, now);
}

// The console character set from the environment's locale, without changing
// the process's own locale.
const std::string& consoleCharset() {
  // Computed once, on the first call. The codeset name is copied before freelocale because the
  // returned pointer may belong to the locale object. If the environment names no usable locale,
  // the ASCII name remains.
  static const std::string* charset = [] {
    std::string name = "ANSI_X3.4-1968";
    locale_t locale = newlocale(LC_CTYPE_MASK, "", (locale_t)0);
    if (locale != (locale_t)0) {
      const char* codeset = nl_langinfo_l(CODESET, locale);
      if (codeset != nullptr && *codeset != 0) name = codeset;
      freelocale(locale);
    }
    return new std::string(name);
  }();
  return *charset;
}

// Length announced by a lead byte: 0xC3 gives 2, 0xE2 gives 3, 0xF0 gives 4. ASCII, stray
// continuation bytes and invalid leads such as 0xC0 or 0xF5 give 1, so a skip always makes
// progress.
i32 utf8SequenceLength(unsigned char lead) {
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
  if (lead >= 0xC2) return 2;
  return 1;
}

// UTF-8 text in the console's character set; characters it cannot show
// (and malformed bytes) become '?'.
std::string toConsoleCharset(const ZString& text) {
  const std::string& charset = consoleCharset();
  std::string in(text.text, (size_t)text.length);
  if (charset == "UTF-8") return in;
  iconv_t cd = iconv_open(charset.c_str(), "UTF-8");
  if (cd == (iconv_t)-1) {
    std::string ascii;
    for (unsigned char c : in) ascii += c < 0x80 ? (char)c : '?';
    return ascii;
  }
  std::string out;
  std::vector<char> buffer(4 * in.size() + 16);
  char* inPtr = in.data();
  size_t inLeft = in.size();
  while (inLeft > 0) {
    char* outPtr = buffer.data();
    size_t outLeft = buffer.size();
    size_t result = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    out.append(buffer.data(), buffer.size() - outLeft);
    if (result != (size_t)-1) break;
    // The output buffer was full. iconv has already advanced inPtr and inLeft, so the next round
    // continues with an empty buffer.
    if (errno == E2BIG) continue;
    // An unconvertible or malformed character: skip it.
    out += '?';
    // The minimum guards a sequence cut off at the end of the text: a final lone 0xE2 announces 3
    // bytes but only 1 is left.
    size_t skip = std::min<size_t>(inLeft, (size_t)utf8SequenceLength((unsigned char)*inPtr));
    inPtr += skip;
    inLeft -= skip;
  }
  iconv_close(cd);
  return out;
}

}  // namespace

LogLockGuard::LogLockGuard() { logLock().enter(); }
LogLockGuard::~LogLockGuard() { logLock().leave(); }

// The guard stands outside the try block, so the lock is released on each way out, including a
// rethrow.
void logMessage(const ZString& message, FILE* alsoTo) {
  if (message.length == 0) return;
  LogLockGuard guard;
  try {
    logMessageLocked(message, alsoTo, true);
  } catch (abi::__forced_unwind&) {
    // glibc unwinds a cancelled or exiting thread with this exception and ends the process if it
    // is swallowed, so it has to pass through.
    throw;
  } catch (...) {
    // Logging never fails its caller; a line that cannot be written is lost.
  }
}

void writeLogLine(FILE* stream, const ZString& message, i64 uptimeMs) {
  LogLockGuard guard;
  namespace cfg = LogConfig;
  ZString time;
  // The leading space belongs to the text, so the prefix has no gap when the local time is off.
  if (cfg::logSysTime) time = ZString(" ") + getLocalTimeText();
  char prefix[160];
  long long seconds = uptimeMs / 1000;
  int millis = (int)(uptimeMs % 1000);
  bool toFile = stream == cfg::logFile && stream != nullptr;
  // Only lines in a united file carry the process id, since several processes write there. The
  // time is seconds with three padded digits: 5007 ms becomes "5.007". A prefix longer than the
  // array is cut by snprintf.
  if (toFile && cfg::united) {
    snprintf(prefix, sizeof prefix, "%d %s %lld.%.3d%s: ", (int)getProcessId(), zor::kShortVersion, seconds, millis,
             time.text);
  } else {
    snprintf(prefix, sizeof prefix, "%s %lld.%.3d%s: ", zor::kShortVersion, seconds, millis, time.text);
  }
  if (stream == stdout || stream == stderr) {
    fputs(prefix, stream);
    writeConsole(stream, message);
    fputc('\n', stream);
  } else {
    // One write per line, so that processes sharing a united file do not
    // interleave inside a line.
    std::string line(prefix);
    // Appended by length, so NUL bytes inside the message reach the file unchanged, unlike on the
    // console.
    line.append(message.text, (size_t)message.length);
    line += '\n';
    fwrite(line.data(), 1, line.size(), stream);
  }
  fflush(stream);
}

// The first pass only looks for bytes to replace, so ordinary text is printed without a copy. The
// replacement matters because the "%s" output further down would stop at the first NUL.
void writeConsole(FILE* stream, const ZString& text) {
  const char* chars = text.text;
  i32 length = text.length;
  bool needsCopy = false;
  for (i32 i = 0; i < length && !needsCopy; i++) {
    if (chars[i] == 0 || ((unsigned char)chars[i] == 0xC0 && i + 1 < length && (unsigned char)chars[i + 1] == 0x80)) {
      needsCopy = true;
    }
  }
  if (!needsCopy) {
    printConsoleText(stream, text);
    return;
  }
  ZString copy;
  for (i32 i = 0; i < length; i++) {
    if (chars[i] == 0) {
      copy.append('.');
    } else if ((unsigned char)chars[i] == 0xC0 && i + 1 < length && (unsigned char)chars[i + 1] == 0x80) {
      copy.append('.');
      // Skips the second byte of the pair, so 'a' C0 80 'b' becomes "a.b".
      i++;
    } else {
      copy.append(chars[i]);
    }
  }
  printConsoleText(stream, copy);
}

// Pure ASCII skips the conversion. Text with NUL bytes should come through writeConsole, since
// output here ends at the first one.
void printConsoleText(FILE* stream, const ZString& text) {
  bool highBytes = false;
  for (i32 i = 0; i < text.length; i++) {
    if ((unsigned char)text.text[i] >= 0x80) {
      highBytes = true;
      break;
    }
  }
  if (!LogConfig::consoleIsUtf8 && highBytes) {
    std::string converted = toConsoleCharset(text);
    fprintf(stream, "%s", converted.c_str());
  } else {
    fprintf(stream, "%s", text.text);
  }
  fflush(stream);
}

// Works byte by byte and keeps the length: "a/b:c" becomes "a-b-c". Bytes from 0x80 up are kept,
// so UTF-8 names stay intact. Different names can end up equal, as "a/b" and "a-b" do.
ZString sanitizeFileName(const ZString& text) {
  ZString result;
  const char* chars = text.text;
  for (i32 i = 0; i < text.length; i++) {
    unsigned char c = (unsigned char)chars[i];
    bool bad = c < 0x20 || strchr("\\/<>|\":?*", (char)c) != nullptr;
    result.append(bad ? '-' : (char)c);
  }
  return result;
}

namespace {
// Atomic because the setters and readers take no common lock. Readers load the pointer once into a
// local, so the null test and the call see the same value.
std::atomic<SessionNameRules> sessionNameRules{nullptr};
std::atomic<DebugFeatureQuery> debugFeatureQuery{nullptr};
}  // namespace

void setSessionNameRules(SessionNameRules rules) { sessionNameRules.store(rules); }

void setDebugFeatureQuery(DebugFeatureQuery query) { debugFeatureQuery.store(query); }

bool isDebugFeatureOn(const char* feature) {
  const DebugFeatureQuery query = debugFeatureQuery.load();
  return query != nullptr && query(feature);
}

ZString getSessionName() {
  LogLockGuard guard;
  namespace cfg = LogConfig;
  if (cfg::sessionName.length == 0) {
    const SessionNameRules rules = sessionNameRules.load();
    // This answer is not stored, so a call made after the rules are installed still derives the
    // real name.
    if (rules == nullptr) return ZString("unknown");
    ZVector<ZString> args;
    getOwnCommandLine(args);
    cfg::sessionName = rules(&args, true);
  }
  return cfg::sessionName;
}

bool isStdErrOnly() {
  ZVector<ZString> args;
  getOwnCommandLine(args);
  for (i32 i = 0; i < args.size; i++) {
    // The whole argument must match exactly, including case.
    if (args.get(i) == ZString("-Dzv.logger.stdErrOnly=true") || args.get(i) == ZString("-host-server")) {
      return true;
    }
  }
  return false;
}

// The own process is marked with "* ". A process whose command line comes back empty is listed
// with its id alone.
ZString describeProcesses() {
  ZVectorSafe<i32> ids;
  listProcessIds(ids);
  ZString text("DebugPS: ");
  text.append((long long)ids.size);
  text.append(" processes:\n");
  i32 own = (i32)getProcessId();
  for (i32 i = 0; i < ids.size; i++) {
    i32 id = ids.get(i);
    text.append(id == own ? "* " : "  ");
    text.append((long long)id);
    ZVector<ZString> args;
    getCommandLineByPid(args, id);
    for (i32 k = 0; k < args.size; k++) {
      text.append(" ");
      text.append(args.get(k));
    }
    text.append("\n");
  }
  return text;
}

void logWithMemory(const ZString& message) {
  // Whole MiB, rounded down: 3145727 bytes show as 2. A negative figure shows as "?".
  auto mebibytes = [](i64 bytes) { return bytes < 0 ? ZString("?") : decimal(bytes / 1048576); };
  logMessage(ZString("[m: ") + mebibytes(getProcessMemoryUsage()) + " " + mebibytes(getProcessPhysicalMemoryUsage()) +
                 "] " + message,
             nullptr);
}

void logStackDump(const ZString& title) {
  ZString text("Stack dump");
  if (title.length > 0) {
    text.append(": ");
    text.append(title);
  }
  // The stack joins the title in one text, so it is logged as a single message under one hold of
  // the lock.
  appendNativeStackTrace(text);
  logMessage(text, nullptr);
}
