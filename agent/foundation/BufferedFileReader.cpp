/*
 * Hands out file bytes one at a time, refilling the caller's buffer when it runs empty.
 */
#include "foundation/BufferedFileReader.h"

#include <cerrno>
#include <unistd.h>

BufferedFileReader::BufferedFileReader(i32 fd, u8* buffer, i32 bufferSize)
    : bufferSize(bufferSize), buffer(buffer), count(0), position(0), fd(fd) {}

i32 BufferedFileReader::readByte() {
  if (count < 0) {
    return 0;
  }
  if (position >= count) {
    ssize_t n;
    // A signal arriving before any data is no error, so the read is repeated.
    do {
      // A bufferSize of zero or less requests nothing, which then counts as end of file.
      n = read(fd, buffer, static_cast<size_t>(bufferSize > 0 ? bufferSize : 0));
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
      count = -1;
      return 0;
    }
    count = static_cast<i32>(n);
    position = 0;
  }
  return buffer[position++];
}

void BufferedFileReader::seek(i64 offset) {
  if (count < 0) {
    return;
  }
  count = 0;
  position = 0;
  lseek(fd, static_cast<off_t>(offset), SEEK_SET);
}
