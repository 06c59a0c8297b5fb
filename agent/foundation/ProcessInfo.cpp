#include "foundation/ProcessInfo.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/FileUtils.h"
#include "foundation/InterProcessMutex.h"
#include "foundation/WinProcess.h"
#include "foundation/WinTime.h"

namespace {

// The effective user id from the "Uid:" line of /proc/<pid>/status (real,
// effective, saved, file system); -1 when it cannot be read.
i64 effectiveUidOf(i32 pid) {
  if (pid <= 0) return -1;
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/status", pid);
  ZVector<u8> bytes;
  i32 fd = openFileForRead(ZString(path));
  if (fd < 0) return -1;
  readAllFromFd(fd, &bytes);
  close(fd);
  bytes.add(0);
  const char* line = strstr(reinterpret_cast<const char*>(bytes.data), "\nUid:");
  if (line == nullptr) return -1;
  char* end = nullptr;
  strtol(line + 5, &end, 10);  // the real user id
  const char* effective = end;
  i64 uid = strtol(effective, &end, 10);
  return end == effective ? -1 : uid;
}

}  // namespace

ZString getProcessOwnerName(i32 pid) {
  return getUserNameByUid(effectiveUidOf(pid));
}

i32 processTypeOfExecutable(const ZString& path) {
  i32 fd;
  do {
    fd = open(path.text, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return kProcessTypeNotOpened;
  unsigned char header[5] = {0};
  ssize_t n;
  do {
    n = pread(fd, header, sizeof header, 0);
  } while (n < 0 && errno == EINTR);
  close(fd);
  if (n != static_cast<ssize_t>(sizeof header) || memcmp(header, "\x7f" "ELF", 4) != 0) {
    return kProcessTypeUnreadable;
  }
  if (header[4] == 1) return kProcessType32;
  if (header[4] == 2) return kProcessType64;
  return kProcessTypeUnreadable;
}

extern "C" i32 getProcessType(u32 pid) {
  if (pid == 0 || pid > 0x7fffffff) return kProcessTypeNotOpened;
  char path[64];
  snprintf(path, sizeof path, "/proc/%u/exe", pid);
  return processTypeOfExecutable(ZString(path));
}

i64 createRunningMutex() {
  i32 fd = createOrOpenMutex(kProfilerRunningMutex);
  if (fd < 0) return 0;
  if (fd == 0) {
    // 0 means failure to the caller: the descriptor moves up.
    i32 moved = fcntl(fd, F_DUPFD_CLOEXEC, 1);
    close(fd);
    if (moved < 0) return 0;
    fd = moved;
  }
  // Like opening a named mutex, this never waits long: someone holding the
  // lock exclusively (a check that no tool runs) lets go at once.
  for (i32 attempt = 0; attempt < 100; attempt++) {
    if (flock(fd, LOCK_SH | LOCK_NB) == 0) return fd;
    if (errno != EWOULDBLOCK && errno != EINTR) break;
    sleepMs(10);
  }
  close(fd);
  return 0;
}
