#pragma once

#include "foundation/Types.h"

// A byte reader over a file descriptor. The buffer belongs to whoever set
// the reader up; the reader neither allocates nor frees it.
class BufferedFileReader {
 public:
  BufferedFileReader(i32 fd, u8* buffer, i32 bufferSize);

  // The next byte (0..255). At end of file or on a read error `count`
  // becomes -1 and every further call returns 0.
  i32 readByte();
  // Unless the reader is at its end, empties the buffer and positions the
  // descriptor at offset from the start of the file.
  void seek(i64 offset);

  i32 bufferSize;  // bytes requested per refill
  u8* buffer;
  i32 count;       // bytes in the buffer; -1 after end of file or an error
  i32 position;    // next byte to hand out
  i32 fd;
};
