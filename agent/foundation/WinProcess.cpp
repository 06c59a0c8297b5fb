/*
 * Answers questions about processes by reading their entries under /proc and the user database.
 * Small helpers build the path, read the file or link and report failure as an empty result,
 * because a process can end between any two steps. The command-line functions share one argument
 * parser and differ in what they do when it finds nothing. Process searches share one directory
 * walk that hands each numeric entry to a callback.
 */
#include "foundation/WinProcess.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/Fatal.h"
#include "foundation/FileUtils.h"

namespace {
constexpr const char* kUnit = "WinProcess";
constexpr i32 kLineSpecialJavaPids = 316;

ZString procPath(i32 pid, const char* entry) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/%s", pid, entry);
  return ZString(path);
}

// The whole content of a /proc file; empty when it cannot be read.
void readProcFile(i32 pid, const char* entry, ZVector<u8>& bytes) {
  // On failure bytes stays as the caller passed it, so callers hand in a fresh vector and treat
  // size 0 as unreadable.
  i32 fd = openFileForRead(procPath(pid, entry));
  if (fd < 0) {
    return;
  }
  readAllFromFd(fd, &bytes);
  close(fd);
}

ZString readLink(const ZString& path) {
  char target[4096];
  // readlink does not terminate its result, so the text is built from the returned length.
  ssize_t n = readlink(path.text, target, sizeof target - 1);
  if (n <= 0) {
    return ZString();
  }
  return ZString(target, static_cast<i32>(n));
}

// The executable's name as the kernel keeps it (at most 15 bytes).
ZString processComm(i32 pid) {
  ZVector<u8> bytes;
  readProcFile(pid, "comm", bytes);
  i32 n = bytes.size;
  // The kernel ends the name with a newline, which would make later name comparisons fail.
  while (n > 0 && (bytes.get(n - 1) == '\n' || bytes.get(n - 1) == 0)) {
    n--;
  }
  return n == 0 ? ZString() : ZString(reinterpret_cast<const char*>(bytes.data), n);
}

bool isPid(const char* name, i32& pid) {
  // Requiring a first digit of 1 to 9 rejects empty names, "self" and anything with a leading
  // zero.
  if (name[0] < '1' || name[0] > '9') {
    return false;
  }
  i64 value = 0;
  for (const char* p = name; *p != 0; p++) {
    // The bound is tested before multiplying and stops long digit strings early. At 214748364 one
    // more digit is still accepted, so the result may pass the limit slightly, which 64 bits hold
    // easily.
    if (*p < '0' || *p > '9' || value > 0x7fffffff / 10) {
      return false;
    }
    value = value * 10 + (*p - '0');
  }
  // Catches the last step over the limit: "2147483647" is accepted, "2147483648" gets through the
  // loop and is rejected here.
  if (value > 0x7fffffff) {
    return false;
  }
  pid = static_cast<i32>(value);
  return true;
}

template <typename Visit>
void forEachProcess(Visit visit) {
  DIR* dir = opendir("/proc");
  if (dir == nullptr) {
    return;
  }
  while (struct dirent* entry = readdir(dir)) {
    i32 pid;
    // /proc also holds entries that are not processes, such as "meminfo"; isPid filters them out
    // and sets pid only when it succeeds.
    if (isPid(entry->d_name, pid)) {
      visit(pid);
    }
  }
  closedir(dir);
}

// The executable's file name, lower-cased and without a ".exe" ending.
ZString launcherName(i32 pid) {
  ZString path = readLink(procPath(pid, "exe"));
  // The exe link can be unreadable for another user's process, so the kernel's short name stands
  // in for it.
  ZString name = path.length > 0 ? fileNameOf(path) : processComm(pid);
  for (i32 i = 0; i < name.length; i++) {
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF, which bytes above 127 could produce.
    name.text[i] = static_cast<char>(tolower(static_cast<unsigned char>(name.text[i])));
  }
  // A name that is only ".exe" is kept, since removing the ending would leave nothing: "java.exe"
  // becomes "java".
  if (name.length > 4 && strcmp(name.text + name.length - 4, ".exe") == 0) {
    name = ZString(name.text, name.length - 4);
  }
  return name;
}

// The arguments of a process from /proc/<pid>/cmdline; false when there are
// none to read (a process that is gone, a zombie, a kernel thread).
bool readArguments(i32 pid, ZVector<ZString>& args) {
  ZVector<u8> bytes;
  if (pid > 0) {
    readProcFile(pid, "cmdline", bytes);
  }
  if (bytes.size == 0) {
    return false;
  }
  // Arguments end with a NUL each; a program that rewrote its arguments may
  // leave a last piece without one.
  const char* text = reinterpret_cast<const char*>(bytes.data);
  i32 start = 0;
  for (i32 i = 0; i < bytes.size; i++) {
    // For "java", NUL, "-version", NUL the size is 14 and start moves from 0 to 5 to 14, so no
    // tail is left. Two NULs in a row yield an empty argument, which keeps the positions of the
    // later ones.
    if (text[i] == 0) {
      args.add(ZString(text + start, i - start));
      start = i + 1;
    }
  }
  if (start < bytes.size) {
    args.add(ZString(text + start, bytes.size - start));
  }
  return true;
}

bool needsQuotes(const ZString& arg) {
  // Without quotes an empty argument would vanish from the joined line.
  if (arg.length == 0) {
    return true;
  }
  for (i32 i = 0; i < arg.length; i++) {
    char c = arg.text[i];
    if (c == ' ' || c == '\t' || c == '"') {
      return true;
    }
  }
  return false;
}

// One argument in the quoting that the usual command-line splitting undoes:
// backslashes are literal except before a quote.
void appendQuoted(ZString& line, const ZString& arg) {
  if (!needsQuotes(arg)) {
    line.append(arg);
    return;
  }
  line.append('"');
  i32 backslashes = 0;
  for (i32 i = 0; i < arg.length; i++) {
    char c = arg.text[i];
    if (c == '\\') {
      backslashes++;
    } else {
      if (c == '"') {
        // The backslashes before the quote are already in the line, so adding the same number
        // doubles them, and one more escapes the quote. For a\"b the count is 1, two are added,
        // and the result is a\\\"b.
        for (i32 k = 0; k <= backslashes; k++) {
          line.append('\\');
        }
      }
      // Any other character ends the run, so backslashes before it stay single.
      backslashes = 0;
    }
    line.append(c);
  }
  for (i32 k = 0; k < backslashes; k++) {
    line.append('\\');
  }
  line.append('"');
}
}  // namespace

i32 getProcessId() {
  static const i32 pid = static_cast<i32>(getpid());
  return pid;
}

void getOwnCommandLine(ZVector<ZString>& args) {
  getCommandLineByPid(args, getProcessId());
}

void getCommandLineByPid(ZVector<ZString>& args, i32 pid) {
  if (!readArguments(pid, args)) {
    ZString path = getProcessPathByPid(pid);
    if (path.length > 0) {
      args.add(path);
    }
  }
}

ZWString readProcessCommandLine(i32 pid) {
  ZVector<ZString> args;
  // Unlike getCommandLineByPid, this does not fall back to the executable path.
  if (!readArguments(pid, args)) {
    return ZWString();
  }
  ZString line;
  for (i32 i = 0; i < args.size; i++) {
    if (i > 0) {
      line.append(' ');
    }
    appendQuoted(line, args.get(i));
  }
  return ZWString(line);
}

ZString getProcessPathByPid(i32 pid) {
  if (pid <= 0) {
    return ZString();
  }
  ZString path = readLink(pid == getProcessId() ? ZString("/proc/self/exe") : procPath(pid, "exe"));
  if (path.length > 0) {
    return path;
  }
  return processComm(pid);
}

void getSpecialJavaPids(ZVector<i32>* pids) {
  if (pids == nullptr) {
    assertionFailed("assertion failed: value is NULL", kUnit, kLineSpecialJavaPids);
  }
  i32 own = getProcessId();
  forEachProcess([&](i32 pid) {
    if (pid == own) {
      return;
    }
    ZString name = launcherName(pid);
    // The Java names must match whole, so "javac" is not added, while the prefix test accepts
    // "tomcat9" as well as "tomcat".
    if (name.equals("java") || name.equals("javaw") || name.equals("wasservice") ||
        strncmp(name.text, "tomcat", 6) == 0) {
      pids->add(pid);
    }
  });
}

void listProcessIds(ZVectorSafe<i32>& out) {
  forEachProcess([&](i32 pid) { out.add(pid); });
  // readdir promises no order, so sorting has to follow the walk.
  out.sort();
}

i64 getProcessOwnerUid(i32 pid) {
  struct stat st;
  // An empty entry name gives the process directory itself, such as "/proc/123/", whose owner is
  // the one reported.
  if (pid <= 0 || stat(procPath(pid, "").text, &st) != 0) {
    return -1;
  }
  return static_cast<i64>(st.st_uid);
}

ZString getUserNameByUid(i64 uid) {
  // Stops the -1 of getProcessOwnerUid, which the cast to uid_t would turn into a large, seemingly
  // valid id.
  if (uid < 0) {
    return ZString();
  }
  char buffer[16384];
  struct passwd entry;
  struct passwd* found = nullptr;
  if (getpwuid_r(static_cast<uid_t>(uid), &entry, buffer, sizeof buffer, &found) != 0 || found == nullptr ||
      found->pw_name == nullptr) {
    return ZString();
  }
  return ZString(found->pw_name);
}

ZString getUserName() {
  return getUserNameByUid(static_cast<i64>(geteuid()));
}

bool runAsAdministrator(const ZString& program, const ZString& parameters, i32* exitCode, bool hidden) {
  (void)program;
  (void)parameters;
  (void)exitCode;
  (void)hidden;
  return false;
}

void* loadLibraryFunction(const char* library, const char* name) {
  if (library == nullptr || name == nullptr) {
    return nullptr;
  }
  // RTLD_NOW makes unresolved symbols fail here rather than at a later call; RTLD_LOCAL keeps the
  // library's names out of later symbol lookups.
  void* handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    return nullptr;
  }
  void* function = dlsym(handle, name);
  // On success the handle stays open, because closing it could unmap the code that the returned
  // pointer refers to.
  if (function == nullptr) {
    dlclose(handle);
  }
  return function;
}
