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

// A little-endian i32 from the next four bytes, low byte first; past the
// end of the file every byte reads as 0.
inline i32 readLittleEndianInt(BufferedFileReader& reader) {
  u32 b0 = static_cast<u32>(reader.readByte());
  u32 b1 = static_cast<u32>(reader.readByte());
  u32 b2 = static_cast<u32>(reader.readByte());
  u32 b3 = static_cast<u32>(reader.readByte());
  return static_cast<i32>(b0 | (b1 << 8) | (b2 << 16) | (b3 << 24));
}
