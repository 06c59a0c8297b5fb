/*
 * Supplies directory paths, environment values, error messages and local date texts as ZString
 * values. The temporary and home directory lookups go through getEnvironmentVariable, which turns
 * unset and empty into the same empty text, so a length test is enough to choose the fallback.
 * Both date functions take their time from one helper and return an empty text when it fails.
 */
#include "foundation/WinEnv.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <pwd.h>
#include <unistd.h>

#include "foundation/AgentLog.h"

ZString joinPath(const ZString& dir, const ZString& name) {
  ZString path(dir);
  // The length test comes first because an empty dir has no last character to look at. "/tmp" and
  // "a" give "/tmp/a", as do "/tmp/" and "a".
  if (dir.length > 0 && dir.text[dir.length - 1] != '/' && dir.text[dir.length - 1] != '\\') {
    path.append('/');
  }
  path.append(name);
  return path;
}

ZString getTempDirectory() {
  ZString dir = getEnvironmentVariable("TMPDIR");
  if (dir.length == 0) {
    dir = ZString("/tmp");
  }
  // The fallback above guarantees at least one character here, so the index is valid.
  if (dir.text[dir.length - 1] != '/') {
    dir.append('/');
  }
  return dir;
}

ZString tempFilePath(const ZString& dir, const ZString& name) {
  return joinPath(dir.length > 0 ? dir : getTempDirectory(), name);
}

// HOME, as the user's shell and tools see it; the account's home directory
// when HOME is not set.
ZString getUserProfileDirectory() {
  ZString home = getEnvironmentVariable("HOME");
  if (home.length > 0) {
    return home;
  }
  char buffer[16384];
  struct passwd entry;
  struct passwd* found = nullptr;
  // getpwuid_r also returns 0 when the user has no entry and reports that through a null found, so
  // both are tested. The strings of the entry lie in buffer and end with this call.
  if (getpwuid_r(geteuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] != 0) {
    return ZString(found->pw_dir);
  }
  return ZString("/");
}

ZString getHomeDirectory() {
  ZString home = getEnvironmentVariable("ZORVANE_HOME");
  if (home.length > 0) {
    return home;
  }
  home = getUserProfileDirectory();
  return home.length > 0 ? home : ZString(".");
}

ZString getSettingsDirectory(const ZString& name) {
  // A home of "/home/u" and the name "logs" give "/home/u/.zor/logs". Only the text is built; no
  // folder is created.
  return joinPath(joinPath(getHomeDirectory(), ZString(".zor")), name);
}

ZString getCurrentDirectory() {
  char buffer[4096];
  if (getcwd(buffer, sizeof buffer) == nullptr) {
    return ZString();
  }
  return ZString(buffer);
}

ZString getEnvironmentVariable(const char* name) {
  const char* value = name == nullptr ? nullptr : getenv(name);
  return value == nullptr ? ZString() : ZString(value);
}

void z_setenv(const char* name, const char* value) {
  ZString line("z_setenv: ");
  line.append(name);
  line.append('=');
  line.append(value);
  logMessage(line, nullptr);
  // A null name or value leaves the environment as it is. The last argument of setenv makes it
  // replace a value that is already set.
  if (name != nullptr && value != nullptr) {
    setenv(name, value, 1);
  }
}

ZString getErrnoText(i32 number) {
  char buffer[1024];
  buffer[0] = 0;
  // The GNU form: returns the message, which may be a static text.
  const char* text = strerror_r(number, buffer, sizeof buffer);
  return text == nullptr ? ZString() : ZString(text);
}

namespace {
bool localNow(struct tm& local, i32& millis) {
  struct timespec now;
  if (clock_gettime(CLOCK_REALTIME, &now) != 0) {
    return false;
  }
  time_t seconds = now.tv_sec;
  // Division truncates, so 999999999 ns gives 999 and the milliseconds always fit three digits.
  millis = static_cast<i32>(now.tv_nsec / 1000000);
  return localtime_r(&seconds, &local) != nullptr;
}
}  // namespace

ZString getDateText() {
  struct tm local;
  i32 millis;
  if (!localNow(local, millis)) {
    return ZString();
  }
  char text[32];
  // tm_year counts from 1900 and tm_mon from 0: 124, 2 and 5 print as "20240305".
  snprintf(text, sizeof text, "%04d%02d%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  return ZString(text);
}

ZString getLocalTimeText() {
  struct tm local;
  i32 millis;
  if (!localNow(local, millis)) {
    return ZString();
  }
  char text[64];
  snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", local.tm_year + 1900, local.tm_mon + 1,
           local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, millis);
  return ZString(text);
}
