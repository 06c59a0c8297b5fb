#pragma once

#include <cstdio>

#include "foundation/Types.h"
#include "foundation/ZString.h"
#include "foundation/ZVector.h"

// All file access of the agent. Paths are UTF-8 texts and go to the system
// unchanged; '/' and '\' are both accepted as separators where a path is
// taken apart. Descriptors are plain POSIX descriptors (close-on-exec);
// every open returns -1 (or null) on failure and logs nothing.

// Write only, created (0600) when missing, truncated. The last path
// component is never followed when it is a symbolic link, and an existing
// file is used only when it is a regular file of our own user.
i32 openFileForWrite(const ZString& path);
// Write only, created (0600), failing when anything exists at the path.
i32 createFileExclusive(const ZString& path);
// Read + write, created (0600), truncated; the same checks as openFileForWrite.
i32 openFileForReadWrite(const ZString& path);
// Read + write, created (0600) when missing, never truncated; the same
// checks as openFileForWrite.
i32 openFileForUpdate(const ZString& path);
// Write only; neither creates nor truncates.
i32 openExistingFileForWrite(const ZString& path);
// Read only.
i32 openFileForRead(const ZString& path);

// A stream for the fopen-style mode ("r", "rb", "a", "w", with '+'); files
// created here are owner-only (0600). The open never waits (a FIFO at the
// path) and only a regular file opens. Null on failure.
FILE* openStream(const ZString& path, const char* mode);

// How a file that someone else may have put in place (settings texts, probe
// class files, marker files, the runtime archive found at its path) is read.
struct ReadRules {
  const char* what;          // names the file in the log ("settings file")
  i64 limit;                 // the most bytes taken; a larger file is refused, not cut
  bool followLinks = true;   // false: a symbolic link at the path is refused
  bool ownUserOnly = false;  // true: a file of another user is refused
};

// The bounds of the files the agent reads.
constexpr i64 kSettingsTextLimit = i64{1} << 20;
constexpr i64 kClassFileLimit = i64{64} << 20;

enum class ReadOutcome {
  Read,     // the bytes of the whole file were appended
  Missing,  // nothing at the path (or a directory on the way is missing)
  Refused,  // anything else; logged with the path and the reason
};

// Appends the content of the regular file at path. Nothing but a regular
// file is opened or read: a FIFO, a device, a directory or a socket at the
// path (or at the end of its links) is refused without waiting, and so is a
// file larger than rules.limit (also one that grows past it while read). A
// refusal appends nothing and logs "warning: <what> not read: <path>:
// <reason>"; a missing file is silent.
ReadOutcome readRegularFile(const ZString& path, const ReadRules& rules, ZVector<u8>* bytes);
// The bytes as a text read in text mode: CR LF arrives as LF.
ZString textOfBytes(const ZVector<u8>& bytes);

// The rest of a stream, read in chunks of 1024 bytes; CR LF arrives as LF
// (every caller reads text streams).
ZString readTextStream(FILE* stream);
// The same for a path opened with "r"; empty when it cannot be opened.
ZString readTextFile(const ZString& path);
// Appends every remaining byte; stream and bytes must not be null.
void readBinaryStream(FILE* stream, ZVector<u8>* bytes);
// Opens with "rb" and appends the bytes; nothing when it cannot be opened.
void readBinaryFile(const ZString& path, ZVector<u8>* bytes);
// Appends every byte of a descriptor in chunks of 10240; returns the last
// read result (0 at end of file, negative on an error).
i32 readAllFromFd(i32 fd, ZVector<u8>* bytes);
// Writes all count bytes, retrying short writes and interrupted calls.
// Returns 0 when everything was written, else the errno of the failure (EIO
// when the descriptor took no bytes without saying why).
int writeFully(i32 fd, const u8* data, i64 count);

bool deleteFile(const ZString& path);

// Which file a descriptor is open on: device and inode of a regular file.
struct FileIdentity {
  u64 device = 0;
  u64 inode = 0;
  bool known = false;
};
// The identity of the regular file behind fd; not known for anything else.
FileIdentity fileIdentityOf(i32 fd);
// Deletes the path only while it names the regular file of expected (not a
// symbolic link, not another file put in its place); false otherwise.
bool deleteSameFile(const ZString& path, const FileIdentity& expected);
bool isDirectory(const ZString& path);
// Size in bytes; -1 when the path cannot be stat'ed or is a directory.
i64 getFileSize(const ZString& path);
// Puts the file position at `size` and ends the file there (grows or shrinks).
bool truncateFile(i32 fd, i64 size);

// Creates a directory with its missing parents; failures are ignored.
// An absolute path keeps its leading '/'; a leading drive ("C:") is a root
// that is not created. An empty path is fatal.
void makeDirectories(const ZString& path);
// Appends the names of all entries of a directory, "." and ".." included.
void listDirectory(const ZString& dir, ZVector<ZString>* names);
// Appends the paths of "<Name>.class" and "<Name>$*.class" in the package
// directory of a dotted class name below dir.
void findClassFiles(const ZString& dir, const ZString& className, ZVector<ZString>* paths);

// Files of this agent stay owner-only on this platform (the log holds
// command lines), so this leaves the file's mode as it is.
void grantReadExecuteToEveryone(const ZString& path);
