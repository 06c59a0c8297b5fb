// The marker files: the announcement of an agent that could not open the
// global area, one small text file per process in the machine-wide markers
// directory.
//
// The directory is $ProgramData/Zorvane/Markers, as on the systems where
// that variable names the machine's common application data; where it is
// not set (the usual case here), /tmp/Zorvane/Markers: /tmp is the one
// directory that every process and user of the machine sees the same and
// may write, and marker files live only as long as their process. The two
// directories we create are open to all users with the sticky bit, like
// /tmp itself, so that nobody can remove or replace another user's file;
// an existing directory is used only when it is a real directory (no
// symbolic link) that is either not writable by others or sticky.

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/MarkersOnSharedMemory.h"
#include "foundation/AgentLog.h"
#include "foundation/CommonUtils.h"
#include "foundation/Fatal.h"
#include "foundation/FileUtils.h"
#include "foundation/WinEnv.h"
#include "foundation/WinProcess.h"
#include "foundation/ZVectorSafe.h"

namespace {

constexpr const char* kUnit = "MarkersOnSharedMemory";
constexpr i32 kLineNullPids = 107;
constexpr const char* kDefaultBase = "/tmp";
constexpr const char* kSuffix = ".txt";
constexpr i32 kMaxFileBytes = 4096;  // a marker file is a few dozen bytes

pthread_mutex_t directoryLock = PTHREAD_MUTEX_INITIALIZER;
bool directoryComputed = false;
ZString& directoryText() {
  static ZString* text = new ZString();
  return *text;
}

// The marker file this process wrote, removed at its exit.
pthread_mutex_t ownFileLock = PTHREAD_MUTEX_INITIALIZER;
ZString& ownFilePath() {
  static ZString* path = new ZString();
  return *path;
}
i32 ownFilePid = 0;
bool exitHandlerRegistered = false;

void removeOwnMarkerFile() {
  // A forked child that exits must not take its parent's marker along.
  if (ownFilePid != static_cast<i32>(getpid())) return;
  pthread_mutex_lock(&ownFileLock);
  if (ownFilePath().length > 0) unlink(ownFilePath().text);
  pthread_mutex_unlock(&ownFileLock);
}

bool isUsableSharedDirectory(const ZString& path) {
  struct stat st;
  if (lstat(path.text, &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  bool othersMayWrite = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  return !othersMayWrite || (st.st_mode & S_ISVTX) != 0;
}

bool ensureSharedDirectory(const ZString& path) {
  if (mkdir(path.text, 0777) == 0) chmod(path.text, 01777);
  return isUsableSharedDirectory(path);
}

// Creates the markers directory: the base with its parents as usual, the
// two levels below it shared and sticky.
bool ensureMarkersDirectory(const ZString& dir) {
  i32 markers = dir.length - static_cast<i32>(strlen("/Markers"));
  i32 zorvane = markers - static_cast<i32>(strlen("/Zorvane"));
  if (zorvane <= 0) return false;
  ZString base(dir.text, zorvane);
  if (!isDirectory(base)) makeDirectories(base);
  ZString parent(dir.text, markers);
  return ensureSharedDirectory(parent) && ensureSharedDirectory(dir);
}

// The decimal value at the start of text (sign allowed); junk gives 0 and
// values beyond 32 bits are clamped.
i32 decimalValue(const char* text) {
  errno = 0;
  long long value = strtoll(text, nullptr, 10);
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<i32>(value);
}

// The file's text; false when it is missing or refused: not a regular file
// (a symbolic link is never followed), or more than kMaxFileBytes.
bool readSmallFile(const ZString& path, ZString& text) {
  ZVector<u8> bytes;
  if (readRegularFile(path, ReadRules{"marker file", kMaxFileBytes, false}, &bytes) != ReadOutcome::Read) return false;
  text = ZString(reinterpret_cast<const char*>(bytes.data), bytes.size);
  return true;
}

}  // namespace

ZString markersDirectory() {
  pthread_mutex_lock(&directoryLock);
  if (!directoryComputed) {
    ZString base = getEnvironmentVariable("ProgramData");
    if (base.length == 0) base = kDefaultBase;
    ZString dir = joinPath(base, ZString("Zorvane"));
    directoryText() = joinPath(dir, ZString("Markers"));
    directoryComputed = true;
  }
  ZString result = directoryText();
  pthread_mutex_unlock(&directoryLock);
  return result;
}

void resetMarkersDirectory() {
  pthread_mutex_lock(&directoryLock);
  directoryComputed = false;
  directoryText() = ZString();
  pthread_mutex_unlock(&directoryLock);
}

ZString markerFilePath(i32 pid) {
  ZString dir = markersDirectory();
  if (dir.length == 0) return dir;
  ZString name;
  name.append(pid);
  name.append(kSuffix);
  return joinPath(dir, name);
}

void listMarkerFiles(ZVector<int>* pids) {
  if (pids == nullptr) assertionFailed("assertion failed: value is NULL", kUnit, kLineNullPids);
  ZString dir = markersDirectory();
  if (dir.length == 0) return;
  ZVector<ZString> names;
  listDirectory(dir, &names);
  ZVectorSafe<i32> running;
  listProcessIds(running);
  ZString suffix(kSuffix);
  for (i32 i = 0; i < names.size; i++) {
    const ZString& name = names.get(i);
    if (!name.endsWith(suffix)) continue;
    ZString number(name.text, name.length - suffix.length);
    i32 pid = decimalValue(number.text);
    if (pid == 0) continue;
    // The file of a process that ended without removing it (a crash) no
    // longer announces anything; it goes when we may remove it.
    if (running.size > 0 && !std::binary_search(running.data, running.data + running.size, pid)) {
      unlink(joinPath(dir, name).text);
      continue;
    }
    pids->add(pid);
  }
}

void readMarkerFile(i32 pid, i32* port, i32* type, ZString* name) {
  if (port != nullptr) *port = 0;
  if (type != nullptr) *type = 0;
  if (name != nullptr) *name = ZString();
  ZString path = markerFilePath(pid);
  if (path.length == 0) return;
  ZString text;
  if (!readSmallFile(path, text)) return;
  ZVector<ZString> lines;
  split(text, "\n\r", lines);
  for (i32 i = 0; i < lines.size; i++) {
    const ZString& line = lines.get(i);
    if (port != nullptr && line.startsWith("port=")) {
      *port = decimalValue(line.text + 5);
    } else if (type != nullptr && line.startsWith("type=")) {
      *type = decimalValue(line.text + 5);
    } else if (name != nullptr && line.startsWith("name=")) {
      *name = ZString(line.text + 5, line.length - 5);
    }
  }
}

void writeMarkerFile(i32 port, i32 type, const ZString& name) {
  ZString dir = markersDirectory();
  if (dir.length == 0) {
    logMessage(ZString("warning: Global shmem is unavailable, and markers directory is also unavailable"));
    return;
  }
  // Named by the pid of the process that really writes it (a forked child
  // is not the process whose id was taken at start).
  i32 pid = static_cast<i32>(getpid());
  ZString path = markerFilePath(pid);
  logMessage(ZString("shmem: Global area is unavailable, creating marker ") + path);
  // A file left by an earlier process with our pid is replaced; the new one
  // is created afresh, never through a link someone planted.
  i32 fd = -1;
  if (ensureMarkersDirectory(dir)) {
    unlink(path.text);
    fd = open(path.text, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  }
  if (fd < 0) {
    logMessage(ZString("shmem: error: failed to create ") + path);
    return;
  }
  // The profiler's tools of every user read the file.
  fchmod(fd, 0644);
  ZString text("port=");
  text.append(port);
  text.append("\ntype=");
  text.append(type);
  text.append("\nname=");
  text.append(name);
  text.append("\n");
  ssize_t written;
  do {
    written = write(fd, text.text, static_cast<size_t>(text.length));
  } while (written < 0 && errno == EINTR);
  close(fd);
  pthread_mutex_lock(&ownFileLock);
  ownFilePath() = path;
  ownFilePid = pid;
  bool registerHandler = !exitHandlerRegistered;
  exitHandlerRegistered = true;
  pthread_mutex_unlock(&ownFileLock);
  if (registerHandler) atexit(removeOwnMarkerFile);
}
