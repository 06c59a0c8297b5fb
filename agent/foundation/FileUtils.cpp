/*
 * Opens, reads, writes, deletes and lists files for the agent through POSIX calls, keeping no
 * state between calls. The opens go through openRetrying; those for files about to be overwritten
 * add the checks of openOwnRegularFile, and a returned descriptor or stream belongs to the caller.
 * Whole-file reads append raw bytes to the caller's vector or build a text in which CR LF becomes
 * LF. Failures come back as -1, null, false, an errno value or a ReadOutcome, while a null output
 * vector is fatal through assertionFailed. Directory helpers accept both '/' and '\' as
 * separators.
 */
#include "foundation/FileUtils.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/AgentLog.h"
#include "foundation/CommonUtils.h"
#include "foundation/Fatal.h"

namespace {
// The source place that assertionFailed writes to the log: kUnit with one fixed number per check,
// so a null stream in readBinaryStream is logged as "error at FileUtils:118". The numbers are
// labels and don't follow the position of the code. readRegularFile and readBinaryStream share
// 119.
constexpr const char* kUnit = "FileUtils";
constexpr i32 kLineReadBinaryStream = 118;
constexpr i32 kLineReadBinaryBytes = 119;
constexpr i32 kLineReadAllFromFd = 151;
constexpr i32 kLineMakeDirectories = 226;
constexpr i32 kLineListDirectory = 259;
constexpr i32 kLineFindClassFiles = 283;

// Files created here can be read and written by their owner alone.
constexpr mode_t kOwnerReadWrite = S_IRUSR | S_IWUSR;

// A signal that arrives during the open gives EINTR, which is no real failure, so the open is
// repeated. O_CLOEXEC keeps the descriptor out of programs the process starts. The mode matters
// only with O_CREAT; on failure the result is -1 and errno is still that of open.
i32 openRetrying(const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Opens (creating when missing) a file that we are about to overwrite. The
// open neither follows a symbolic link nor blocks on a FIFO planted at the
// path, and the result must be a regular file of our own user: a file that
// someone else placed in a shared directory is never written to.
i32 openOwnRegularFile(const ZString& path, int access, bool truncate) {
  // O_TRUNC is deliberately not among the flags: it would empty the file before its kind and owner
  // are known. Truncation waits until the checks below have passed.
  i32 fd = openRetrying(path.text, access | O_CREAT | O_NOFOLLOW | O_NONBLOCK, kOwnerReadWrite);
  if (fd < 0) {
    return -1;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
    close(fd);
    return -1;
  }
  // O_NONBLOCK served only the open, so it is taken off again before the caller gets the
  // descriptor. If that or the truncation fails, the descriptor is closed and the caller sees the
  // same -1 as for a failed open.
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 ||
      (truncate && ftruncate(fd, 0) != 0)) {
    close(fd);
    return -1;
  }
  return fd;
}

// The path with every '\' turned into '/'.
ZString withSlashes(const ZString& path) {
  ZString out(path);
  for (i32 i = 0; i < out.length; i++) {
    if (out.text[i] == '\\') {
      out.text[i] = '/';
    }
  }
  return out;
}

bool endsWithSeparator(const ZString& path) {
  return path.length > 0 && (path.text[path.length - 1] == '/' || path.text[path.length - 1] == '\\');
}

// A letter and a colon, such as "C:", and nothing more; "C:x" is an ordinary piece.
bool isDriveRoot(const ZString& piece) {
  return piece.length == 2 && piece.text[1] == ':' &&
         ((piece.text[0] >= 'A' && piece.text[0] <= 'Z') || (piece.text[0] >= 'a' && piece.text[0] <= 'z'));
}

void appendBytes(ZVector<u8>* bytes, const u8* data, size_t count) {
  for (size_t i = 0; i < count; i++) {
    bytes->add(data[i]);
  }
}
}  // namespace

i32 openFileForWrite(const ZString& path) {
  return openOwnRegularFile(path, O_WRONLY, true);
}

// O_EXCL makes the open fail with EEXIST when anything stands at the path, even a dangling link. A
// success therefore means a new file, which needs no check of kind or owner.
i32 createFileExclusive(const ZString& path) {
  return openRetrying(path.text, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, kOwnerReadWrite);
}

i32 openFileForReadWrite(const ZString& path) {
  return openOwnRegularFile(path, O_RDWR, true);
}

// The old content stays, unlike in openFileForReadWrite; a missing file is created empty.
i32 openFileForUpdate(const ZString& path) {
  return openOwnRegularFile(path, O_RDWR, false);
}

// Neither creates nor truncates: a missing file gives -1, and writing starts at offset 0 over the
// old bytes, with a longer old tail left in place. Links are followed.
i32 openExistingFileForWrite(const ZString& path) {
  return openRetrying(path.text, O_WRONLY, 0);
}

i32 openFileForRead(const ZString& path) {
  return openRetrying(path.text, O_RDONLY, 0);
}

// A replacement for fopen that accepts regular files only. The mode is translated to open flags by
// hand because fdopen neither creates nor truncates. Its first letter must be 'r', 'w' or 'a', and
// a '+' anywhere asks for both directions: "rb+" gives O_RDWR. Links are followed.
FILE* openStream(const ZString& path, const char* mode) {
  if (mode == nullptr) {
    return nullptr;
  }
  bool plus = strchr(mode, '+') != nullptr;
  int flags;
  switch (mode[0]) {
    case 'r':
      flags = plus ? O_RDWR : O_RDONLY;
      break;
    case 'w':
      flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
      break;
    case 'a':
      flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
      break;
    default:
      return nullptr;
  }
  // O_NONBLOCK keeps the open from waiting on a FIFO, and O_NOCTTY keeps a terminal from becoming
  // the controlling one. Both kinds are then turned away by the S_ISREG check.
  i32 fd = openRetrying(path.text, flags | O_NONBLOCK | O_NOCTTY, kOwnerReadWrite);
  if (fd < 0) {
    return nullptr;
  }
  struct stat st;
  int status = fcntl(fd, F_GETFL);
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || status < 0 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
    close(fd);
    return nullptr;
  }
  // From here a successful stream owns the descriptor and fclose closes it; only when fdopen fails
  // must it be closed by hand.
  FILE* stream = fdopen(fd, mode);
  if (stream == nullptr) {
    close(fd);
  }
  return stream;
}

namespace {
// Appends a piece of a text read in text mode: a CR that a LF follows is
// dropped, also when the LF begins the next piece (pendingCr carries it).
void appendTextPiece(ZString& out, const char* piece, size_t n, bool& pendingCr) {
  for (size_t i = 0; i < n; i++) {
    char c = piece[i];
    // A CR is held back until the next byte decides. For "a\r\r\nb" the second CR releases the
    // first and is held itself, then the LF drops it, which gives "a\r\nb". A CR still held at the
    // end of the input must be appended by the caller.
    if (pendingCr) {
      pendingCr = false;
      if (c != '\n') {
        out.append('\r');
      }
    }
    if (c == '\r') {
      pendingCr = true;
      continue;
    }
    out.append(c);
  }
}
}  // namespace

// A null stream gives an empty text, whereas readBinaryStream treats it as fatal. The stream stays
// open, and a read error ends the text just as the end of the file does.
ZString readTextStream(FILE* stream) {
  ZString out;
  if (stream == nullptr) {
    return out;
  }
  char chunk[1024];
  // Lives outside the loop so that a CR as the last byte of one chunk still meets the LF that
  // begins the next.
  bool pendingCr = false;
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, stream)) > 0) {
    appendTextPiece(out, chunk, n, pendingCr);
  }
  if (pendingCr) {
    out.append('\r');
  }
  return out;
}

// The same conversion as readTextStream, for bytes that are already in memory.
ZString textOfBytes(const ZVector<u8>& bytes) {
  ZString out;
  bool pendingCr = false;
  appendTextPiece(out, reinterpret_cast<const char*>(bytes.data), static_cast<size_t>(bytes.size), pendingCr);
  if (pendingCr) {
    out.append('\r');
  }
  return out;
}

namespace {
// What a file that is not a regular one is, for the log.
const char* kindOfFile(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO, not a regular file";
  if (S_ISCHR(mode)) return "a character device, not a regular file";
  if (S_ISBLK(mode)) return "a block device, not a regular file";
  if (S_ISDIR(mode)) return "a directory, not a regular file";
  if (S_ISSOCK(mode)) return "a socket, not a regular file";
  if (S_ISLNK(mode)) return "a symbolic link";
  return "not a regular file";
}

// ENOTDIR counts as missing too: a parent in the path is not a directory, so no file can be there.
bool isMissing(int error) {
  return error == ENOENT || error == ENOTDIR;
}

// Why the file behind st is not taken, or null when it is.
const char* refusalOf(const struct stat& st, const ReadRules& rules) {
  if (!S_ISREG(st.st_mode)) return kindOfFile(st.st_mode);
  if (rules.ownUserOnly && st.st_uid != geteuid()) return "owned by another user";
  return nullptr;
}

ZString largerThan(i64 limit) {
  ZString reason("larger than ");
  reason.append(static_cast<long long>(limit));
  reason.append(" bytes");
  return reason;
}

// Logs one warning and returns Refused, so that a caller can return the call directly. With no
// rules.what the line reads "warning: file not read: <path>: larger than 100 bytes".
ReadOutcome refuse(const ZString& path, const ReadRules& rules, const ZString& reason) {
  logMessage(ZString("warning: ") + (rules.what != nullptr ? rules.what : "file") + " not read: " + path + ": " +
             reason);
  return ReadOutcome::Refused;
}

// Closes the descriptor on every way out of readRegularFile, also when growing the vector throws.
struct DescriptorCloser {
  i32 fd;
  ~DescriptorCloser() { close(fd); }
};
}  // namespace

// Appends the content to bytes and tells a missing file, which is not logged, from a refused one,
// which is. On any result but Read the vector keeps the size it had at entry.
ReadOutcome readRegularFile(const ZString& path, const ReadRules& rules, ZVector<u8>* bytes) {
  if (bytes == nullptr) {
    assertionFailed("assertion failed: value is NULL", kUnit, kLineReadBinaryBytes);
  }
  // The kind is known before anything is opened: opening a device can have
  // effects of its own, and a FIFO would wait for a writer.
  struct stat st;
  if ((rules.followLinks ? stat(path.text, &st) : lstat(path.text, &st)) != 0) {
    // errno is copied at once, since later calls may overwrite it.
    const int error = errno;
    return isMissing(error) ? ReadOutcome::Missing : refuse(path, rules, ZString(strerror(error)));
  }
  if (const char* reason = refusalOf(st, rules)) return refuse(path, rules, ZString(reason));
  // Spares reading a file that is plainly too large. The count in the loop still decides, because
  // a file can deliver more than its reported size.
  if (st.st_size > rules.limit) return refuse(path, rules, largerThan(rules.limit));

  // Something else may stand at the path by now: the open does not wait and
  // the descriptor is checked again.
  const i32 fd =
      openRetrying(path.text, O_RDONLY | O_NONBLOCK | O_NOCTTY | (rules.followLinks ? 0 : O_NOFOLLOW), 0);
  if (fd < 0) {
    const int error = errno;
    if (isMissing(error)) return ReadOutcome::Missing;
    // Under O_NOFOLLOW, ELOOP means that the path itself is a link; when links are followed it
    // means too many of them, and the system's own text fits.
    return refuse(path, rules, ZString(error == ELOOP && !rules.followLinks ? "a symbolic link" : strerror(error)));
  }
  DescriptorCloser closer{fd};
  if (fstat(fd, &st) != 0) return refuse(path, rules, ZString(strerror(errno)));
  if (const char* reason = refusalOf(st, rules)) return refuse(path, rules, ZString(reason));

  // One byte more than the limit is asked for, to see a file that grew.
  const i32 before = bytes->size;
  u8 chunk[10240];
  i64 taken = 0;
  for (;;) {
    // With a limit of 100 the first read asks for min(10240, 101) bytes. A file of 100 bytes
    // leaves 1 to ask for, and the read of 0 ends it as Read; a 101st byte makes it Refused. As
    // taken never passes the limit here, at least one byte is requested for a limit of 0 or more.
    const i64 wanted = std::min<i64>(static_cast<i64>(sizeof chunk), rules.limit + 1 - taken);
    const ssize_t n = read(fd, chunk, static_cast<size_t>(wanted));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      bytes->size = before;
      return refuse(path, rules, ZString(strerror(error)));
    }
    if (n == 0) return ReadOutcome::Read;
    taken += n;
    if (taken > rules.limit) {
      bytes->size = before;
      return refuse(path, rules, largerThan(rules.limit));
    }
    appendBytes(bytes, chunk, static_cast<size_t>(n));
  }
}

// A file that can't be opened and an empty one both give an empty text; readRegularFile tells them
// apart.
ZString readTextFile(const ZString& path) {
  FILE* stream = openStream(path, "r");
  if (stream == nullptr) {
    return ZString();
  }
  ZString content = readTextStream(stream);
  fclose(stream);
  return content;
}

void readBinaryStream(FILE* stream, ZVector<u8>* bytes) {
  if (stream == nullptr) {
    assertionFailed("assertion failed: value is NULL", kUnit, kLineReadBinaryStream);
  }
  if (bytes == nullptr) {
    assertionFailed("assertion failed: value is NULL", kUnit, kLineReadBinaryBytes);
  }
  u8 chunk[1024];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, stream)) > 0) {
    appendBytes(bytes, chunk, n);
  }
}

// When the file can't be opened, bytes stays as it was and nothing is logged.
void readBinaryFile(const ZString& path, ZVector<u8>* bytes) {
  FILE* stream = openStream(path, "rb");
  if (stream == nullptr) {
    return;
  }
  readBinaryStream(stream, bytes);
  fclose(stream);
}

// Reads from the current offset to the end and leaves the descriptor open. Returns 0 at the end,
// or -1 with errno set on an error, in which case the bytes read before it stay in the vector.
i32 readAllFromFd(i32 fd, ZVector<u8>* bytes) {
  if (bytes == nullptr) {
    assertionFailed("assertion failed: value is NULL", kUnit, kLineReadAllFromFd);
  }
  u8 chunk[10240];
  for (;;) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return static_cast<i32>(n);
    }
    appendBytes(bytes, chunk, static_cast<size_t>(n));
  }
}

// Returns 0 once all bytes are written, else an errno value. A write may take fewer bytes than
// asked: if 4 of 10 are taken, the next round offers the remaining 6. After a failure, part of the
// data may already be in the file.
int writeFully(i32 fd, const u8* data, i64 count) {
  while (count > 0) {
    // Cleared so that a write of 0 bytes, which need not set errno, is reported as EIO and not as
    // an older error.
    errno = 0;
    ssize_t n = write(fd, data, static_cast<size_t>(count));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno != 0 ? errno : EIO;
    }
    if (n == 0) return errno != 0 ? errno : EIO;
    data += n;
    count -= n;
  }
  return 0;
}

bool deleteFile(const ZString& path) {
  return unlink(path.text) == 0;
}

// Device and inode together name a file whatever its path is. known is set only for an open
// regular file, and deleteSameFile deletes nothing without it.
FileIdentity fileIdentityOf(i32 fd) {
  FileIdentity identity;
  struct stat st;
  if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    identity.device = static_cast<u64>(st.st_dev);
    identity.inode = static_cast<u64>(st.st_ino);
    identity.known = true;
  }
  return identity;
}

bool deleteSameFile(const ZString& path, const FileIdentity& expected) {
  struct stat st;
  // lstat looks at the path itself, so a link that leads to the expected file is not taken for it.
  // A different file that has since been put at the path has another inode and is left alone.
  if (!expected.known || lstat(path.text, &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<u64>(st.st_dev) != expected.device || static_cast<u64>(st.st_ino) != expected.inode) {
    return false;
  }
  return unlink(path.text) == 0;
}

bool isDirectory(const ZString& path) {
  struct stat st;
  return stat(path.text, &st) == 0 && S_ISDIR(st.st_mode);
}

// -1 for a directory as well as for a path that stat can't reach; a link gives the size of its
// target.
i64 getFileSize(const ZString& path) {
  struct stat st;
  if (stat(path.text, &st) != 0 || S_ISDIR(st.st_mode)) {
    return -1;
  }
  return static_cast<i64>(st.st_size);
}

bool truncateFile(i32 fd, i64 size) {
  // ftruncate does not move the file offset, so it is set first and the next write continues at
  // the new end. A size beyond the current end extends the file with zero bytes.
  if (size < 0 || lseek(fd, static_cast<off_t>(size), SEEK_SET) < 0) {
    return false;
  }
  return ftruncate(fd, static_cast<off_t>(size)) == 0;
}

// Creates the missing parents one after another, outermost first: "/a/b" tries "/a", then "/a/b",
// and "C:\a\b" tries "C:/a", then "C:/a/b". An empty path is fatal, which also lets the code below
// look at the first byte. Nothing is returned; isDirectory tells whether it worked.
void makeDirectories(const ZString& path) {
  if (path.length == 0) {
    assertionFailed("assertion failed", kUnit, kLineMakeDirectories);
  }
  if (isDirectory(path)) {
    return;
  }
  ZVector<ZString> pieces;
  split(path, "/\\", pieces);
  bool absolute = path.text[0] == '/' || path.text[0] == '\\';
  ZString prefix;
  i32 first = 0;
  if (!absolute && pieces.size > 0 && isDriveRoot(pieces.get(0))) {
    // A drive is a root: it is kept, but not created.
    prefix = pieces.get(0);
    first = 1;
  }
  for (i32 i = first; i < pieces.size; i++) {
    // A relative path must not gain a leading '/', or "a/b" would be created under the root.
    if (absolute || i > 0) {
      prefix.append('/');
    }
    prefix.append(pieces.get(i));
    // The result is ignored because parents that exist already fail with EEXIST, and the loop has
    // to go on below them.
    mkdir(prefix.text, 0777);
  }
}

// Appends the bare names in the order readdir gives them, "." and ".." included. A directory that
// can't be opened adds nothing.
void listDirectory(const ZString& dir, ZVector<ZString>* names) {
  if (names == nullptr) {
    assertionFailed("assertion failed: value is NULL", kUnit, kLineListDirectory);
  }
  DIR* d = opendir(withSlashes(dir).text);
  if (d == nullptr) {
    return;
  }
  while (struct dirent* entry = readdir(d)) {
    names->add(ZString(entry->d_name));
  }
  closedir(d);
}

// Finds the class file of a dotted class name and those of its nested classes below dir. For
// "a.b.Foo" it looks in dir/a/b/ and takes Foo.class and names such as Foo$1.class, but not
// Foobar.class. Paths are appended in directory order; a missing package directory adds none.
void findClassFiles(const ZString& dir, const ZString& className, ZVector<ZString>* paths) {
  if (paths == nullptr) {
    assertionFailed("assertion failed: value is NULL", kUnit, kLineFindClassFiles);
  }
  ZString packageDir = withSlashes(dir);
  if (packageDir.length > 0 && !endsWithSeparator(packageDir)) {
    packageDir.append('/');
  }
  i32 lastDot = -1;
  for (i32 i = 0; i < className.length; i++) {
    if (className.text[i] == '.') {
      lastDot = i;
    }
  }
  for (i32 i = 0; i < lastDot; i++) {
    packageDir.append(className.text[i] == '.' ? '/' : className.text[i]);
  }
  if (lastDot >= 0) {
    packageDir.append('/');
  }
  // Without a package lastDot is -1, so this takes the whole name from offset 0.
  ZString simpleName(className.text + lastDot + 1, className.length - lastDot - 1);
  ZString exactName(simpleName);
  exactName.append(".class");
  ZString nestedPrefix(simpleName);
  nestedPrefix.append('$');

  // With an empty dir and no package the current directory is searched, and the paths found are
  // bare file names.
  DIR* d = opendir(packageDir.length > 0 ? packageDir.text : ".");
  if (d == nullptr) {
    return;
  }
  while (struct dirent* entry = readdir(d)) {
    const char* name = entry->d_name;
    size_t length = strlen(name);
    bool exact = strcmp(name, exactName.text) == 0;
    // 6 is the length of ".class". The length check comes first so that name + length - 6 can't
    // point before the name and the prefix and the ending can't overlap: for "Foo$" at least 10
    // characters are needed.
    bool nested = length >= static_cast<size_t>(nestedPrefix.length) + 6 &&
                  strncmp(name, nestedPrefix.text, static_cast<size_t>(nestedPrefix.length)) == 0 &&
                  strcmp(name + length - 6, ".class") == 0;
    if (exact || nested) {
      ZString found(packageDir);
      found.append(name);
      paths->add(found);
    }
  }
  closedir(d);
}

void grantReadExecuteToEveryone(const ZString& path) {
  (void)path;
}
