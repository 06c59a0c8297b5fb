#pragma once

#include "foundation/FileUtils.h"
#include "foundation/Types.h"
#include "foundation/ZString.h"

// A file for others to read that appears under its final name only when it
// is complete. It is written without any name (an unnamed file in the final
// directory), or, where the file system has no unnamed files, under a fresh
// name beside the final one that only this writer created (exclusively,
// owner-only); nobody who opens the final path ever reaches it. publish
// gives it the final name; a file that is not published is dropped.
//
// The final path is never followed through a symbolic link: it must be free
// or a regular file of our own user, which publish then replaces. A file
// that someone else put at the final path while this one was written is left
// alone (publish answers Taken).
class PendingFile {
 public:
  enum class Published { Yes, Taken, Failed };

  PendingFile() = default;
  // Drops the file unless it was published.
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  // Creates the working file (read + write, 0600) for path; false with the
  // reason (the system's error text, or why the path cannot take the file).
  bool open(const ZString& path, ZString& reason);
  // The working file's descriptor (the file's own; not to be closed).
  i32 descriptor() const { return fd; }
  // A descriptor of its own on the working file, or -1 (errno set).
  i32 duplicateDescriptor() const;
  // Gives the working file its final name. Taken: another file was put at
  // the path since open, and is left alone; Failed: the system refused
  // (reason). The file stays pending unless the answer is Yes.
  Published publish(ZString& reason);
  // Drops the working file: false when its temporary name could not be
  // removed (it is never removed once another file took that name).
  bool discard();

  // The tests' seam for file systems without unnamed files: false makes
  // open take the named way.
  static bool unnamedFiles;

 private:
  Published placeAsNew(ZString& reason);
  Published replaceFound(ZString& reason);
  bool linkUnnamedTo(const ZString& target, i32& error) const;

  ZString path;
  ZString tempPath;  // empty for an unnamed file
  i32 fd = -1;
  bool found = false;  // the path named a file of ours at open
  FileIdentity foundFile;
  FileIdentity ownFile;
  bool settled = false;  // published or dropped
};
