#pragma once

#include <cstdio>

#include "foundation/AbstractWriter.h"
#include "foundation/Types.h"
#include "foundation/ZString.h"

// The failure of a file that lost bytes that had been written to it.
constexpr const char* kFileTruncatedText = "The file was truncated by another process while it was written";

// Buffered writer to a file descriptor that it does not own. Keeps the first
// write failure's text (getError) and never stops on a failure. Sections are
// a u8 tag and a u32 length that is patched by seeking back. A file that
// became shorter than what this writer put into it (another process
// truncated it) is a failure too (kFileTruncatedText).
class SnapshotWriter : public AbstractWriter {
 public:
  static constexpr i32 kCapacity = 0x100000;

  SnapshotWriter(i32 descriptor, bool idsAre32Bit, i32 byteOrder);
  ~SnapshotWriter() override;

  void flush() override;

  // Flushes, then returns the first failure's text (empty when none).
  ZString getError();
  // The end of the bytes written so far (the file's length when nobody
  // else changed it).
  i64 writtenEnd() const { return writtenEndPosition; }
  // File position of the next byte put.
  i64 position();

  void beginSection(u8 tag);
  void endSection();
  // Ends the open section and begins one with the same tag when a record of
  // about n 8-byte items could push it past its u32 length.
  void ensureSectionRoom(u64 n);

  // The snapshot header calls this just before it puts the object-count
  // placeholder; patchOidCount later overwrites it.
  void recordOidCountPosition();
  void patchOidCount(i32 count);

  i32 getDescriptor() const { return descriptor; }
  // Appending to an existing file: the next byte goes to its end.
  void seekToEnd() {
    flush();
    seekTo(0, SEEK_END);
  }

  // The longest section body ensureSectionRoom lets grow (the u32 limit;
  // tests lower it to see sections split).
  static i64 sectionLimit;

 protected:
  // Seeks the descriptor; the buffer start becomes unknown.
  void seekTo(i64 offset, int whence);
  // Keeps kFileTruncatedText as the failure when the file is shorter than
  // the bytes written.
  void checkLength();

  i32 openSectionTag;
  i64 sectionLengthPosition;
  i64 oidCountPosition;
  i64 bufferStartPosition;
  i32 descriptor;
  ZString error;
  i64 writtenEndPosition;
};
