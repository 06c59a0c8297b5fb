/*
 * Builds a file out of sight and moves it onto its final path in one step. open checks what stands
 * at the path, remembers its device and inode, and creates the working file in the same directory.
 * publish looks at the path again and takes placeAsNew when it is free or replaceFound when it
 * still holds the file seen at open. discard, which the destructor also runs, drops what was not
 * published. In these steps an empty tempPath marks the unnamed working file, and settled ends the
 * work.
 */
#include "foundation/PendingFile.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "foundation/WinEnv.h"

namespace {
constexpr mode_t kOwnerReadWrite = S_IRUSR | S_IWUSR;
constexpr i32 kNameAttempts = 100;

std::atomic<u64> nameCounter{0};

// The directory part of a path: "." for a bare name, "/" for "/name".
ZString directoryOf(const ZString& path) {
  i32 slash = -1;
  for (i32 i = 0; i < path.length; i++) {
    if (path.text[i] == '/') slash = i;
  }
  if (slash < 0) return ZString(".");
  if (slash == 0) return ZString("/");
  // For "/a/b/c" the last slash is at index 4, which gives "/a/b".
  return path.substring(0, slash);
}

// A fresh name in dir, hidden, that no earlier try of this process used.
ZString freshNameIn(const ZString& dir) {
  ZString name(dir);
  // The root directory already ends in a slash, so process 123 gets "/.zor-123-0.tmp" there and
  // not a doubled slash.
  if (name.length == 0 || name.text[name.length - 1] != '/') name.append('/');
  name.append(".zor-");
  name.append(static_cast<long long>(getpid()));
  name.append('-');
  name.append(static_cast<long long>(nameCounter.fetch_add(1)));
  name.append(".tmp");
  return name;
}

ZString procPathOf(i32 fd) {
  ZString proc("/proc/self/fd/");
  proc.append(static_cast<long long>(fd));
  return proc;
}

// An identity that was never filled in matches nothing, and neither does a symbolic link, since
// the callers pass the result of lstat.
bool sameIdentity(const struct stat& st, const FileIdentity& identity) {
  return identity.known && S_ISREG(st.st_mode) && static_cast<u64>(st.st_dev) == identity.device &&
         static_cast<u64>(st.st_ino) == identity.inode;
}

// Errors that mean no unnamed file can be had here, so open goes on to the named way. A kernel
// that does not know O_TMPFILE sees a directory opened for writing, hence EISDIR.
bool unnamedFilesUnsupported(int error) {
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL || error == ENOSYS;
}
}  // namespace

bool PendingFile::unnamedFiles = true;

PendingFile::~PendingFile() {
  discard();
  // After a successful publish discard returns early and leaves the descriptor open, so it is
  // closed here.
  if (fd >= 0) ::close(fd);
}

bool PendingFile::open(const ZString& finalPath, ZString& reason) {
  path = finalPath;
  if (path.length == 0 || path.text[path.length - 1] == '/') {
    reason = getErrnoText(path.length == 0 ? ENOENT : EISDIR);
    return false;
  }
  struct stat st;
  if (lstat(path.text, &st) == 0) {
    if (S_ISLNK(st.st_mode)) {
      reason = ZString("a symbolic link");
      return false;
    }
    if (!S_ISREG(st.st_mode)) {
      reason = ZString("not a regular file");
      return false;
    }
    if (st.st_uid != geteuid()) {
      reason = ZString("a file of another user");
      return false;
    }
    found = true;
    foundFile.device = static_cast<u64>(st.st_dev);
    foundFile.inode = static_cast<u64>(st.st_ino);
    foundFile.known = true;
  } else if (errno != ENOENT) {
    reason = getErrnoText(errno);
    return false;
  }
  const ZString dir = directoryOf(path);
  // With unnamedFiles off no call sets errno, and this value lets the check below pass on to the
  // named way.
  errno = EOPNOTSUPP;
  if (unnamedFiles) {
    do {
      fd = ::open(dir.text, O_TMPFILE | O_RDWR | O_CLOEXEC, kOwnerReadWrite);
    } while (fd < 0 && errno == EINTR);
  }
  // The unnamed file is given its name through /proc at the end; without
  // /proc it could never be, and the named way is taken instead.
  if (fd >= 0 && access(procPathOf(fd).text, F_OK) != 0) {
    ::close(fd);
    fd = -1;
    errno = EOPNOTSUPP;
  }
  if (fd < 0 && !unnamedFilesUnsupported(errno)) {
    reason = getErrnoText(errno);
    return false;
  }
  for (i32 attempt = 0; fd < 0 && attempt < kNameAttempts; attempt++) {
    tempPath = freshNameIn(dir);
    do {
      fd = ::open(tempPath.text, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kOwnerReadWrite);
    } while (fd < 0 && errno == EINTR);
    // Only a name already in use is worth another try, as freshNameIn counts up on each call; any
    // other error would come back.
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    reason = getErrnoText(errno);
    // No file was created under this name, so discard must not try to remove it.
    tempPath = ZString();
    return false;
  }
  ownFile = fileIdentityOf(fd);
  return true;
}

i32 PendingFile::duplicateDescriptor() const {
  if (fd < 0) {
    errno = EBADF;
    return -1;
  }
  // The copy can be closed independently, but it shares the file offset with fd, so reading or
  // seeking through one moves the other.
  return fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

PendingFile::Published PendingFile::publish(ZString& reason) {
  if (fd < 0 || settled) {
    reason = getErrnoText(EBADF);
    return Published::Failed;
  }
  struct stat st;
  // The temporary name must still lead to the file behind fd, or the rename would put another
  // process's file at the final path.
  if (tempPath.length > 0 && (lstat(tempPath.text, &st) != 0 || !sameIdentity(st, ownFile))) {
    reason = ZString("another process replaced or removed the file's temporary name ") + tempPath;
    return Published::Failed;
  }
  Published outcome;
  // The path is judged afresh: a file found at open and removed since then counts as free, while a
  // different inode there counts as Taken.
  if (lstat(path.text, &st) != 0) {
    if (errno != ENOENT) {
      reason = getErrnoText(errno);
      return Published::Failed;
    }
    outcome = placeAsNew(reason);
  } else if (found && sameIdentity(st, foundFile)) {
    outcome = replaceFound(reason);
  } else {
    outcome = Published::Taken;
  }
  if (outcome == Published::Yes) settled = true;
  return outcome;
}

bool PendingFile::linkUnnamedTo(const ZString& target, i32& error) const {
  // The /proc entry is a symbolic link to the open file, so it has to be followed for the file
  // itself to be linked. linkat never replaces an existing target; it fails with EEXIST.
  if (linkat(AT_FDCWD, procPathOf(fd).text, AT_FDCWD, target.text, AT_SYMLINK_FOLLOW) == 0) return true;
  error = errno;
  return false;
}

// The path is free: the file takes it unless another one does first.
PendingFile::Published PendingFile::placeAsNew(ZString& reason) {
  i32 error = 0;
  if (tempPath.length == 0) {
    if (linkUnnamedTo(path, error)) return Published::Yes;
  } else if (renameat2(AT_FDCWD, tempPath.text, AT_FDCWD, path.text, RENAME_NOREPLACE) == 0) {
    return Published::Yes;
  } else if (errno != EINVAL && errno != ENOSYS) {
    error = errno;
  } else if (link(tempPath.text, path.text) == 0) {
    // A file system without the exclusive rename: the link is exclusive too.
    unlink(tempPath.text);
    return Published::Yes;
  } else {
    error = errno;
  }
  if (error == EEXIST) return Published::Taken;
  reason = getErrnoText(error);
  return Published::Failed;
}

// The path still names the file of ours found at open: it is replaced.
PendingFile::Published PendingFile::replaceFound(ZString& reason) {
  if (tempPath.length > 0) {
    if (rename(tempPath.text, path.text) == 0) return Published::Yes;
    reason = getErrnoText(errno);
    return Published::Failed;
  }
  // An unnamed file needs a name of its own beside the path to be renamed.
  i32 error = EEXIST;
  // error starts as EEXIST to enter the loop and keeps it going only while the fresh names are in
  // use. A failed rename removes the extra name again and ends the tries.
  for (i32 attempt = 0; attempt < kNameAttempts && error == EEXIST; attempt++) {
    const ZString name = freshNameIn(directoryOf(path));
    if (!linkUnnamedTo(name, error)) continue;
    if (rename(name.text, path.text) == 0) return Published::Yes;
    error = errno;
    unlink(name.text);
    break;
  }
  reason = getErrnoText(error);
  return Published::Failed;
}

bool PendingFile::discard() {
  if (settled) return true;
  settled = true;
  bool dropped = true;
  // Deleted while fd is still open, because the open file keeps its inode number from being reused
  // by another file.
  if (tempPath.length > 0) dropped = deleteSameFile(tempPath, ownFile);
  if (fd >= 0) ::close(fd);
  fd = -1;
  return dropped;
}
