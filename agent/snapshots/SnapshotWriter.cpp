/*
 * Collects bytes in a buffer and writes them to a descriptor, tracking the file position so that
 * lengths and counts can be patched in afterwards. Each patch flushes, seeks back, writes, flushes
 * again and returns to the end of the file, so it needs a seekable descriptor. bufferStartPosition
 * ties the buffer to the file; a seek makes it unknown and position asks the system again. Write
 * failures are remembered, not thrown.
 */
#include "snapshots/SnapshotWriter.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "foundation/Fatal.h"
#include "foundation/FileUtils.h"
#include "foundation/WinEnv.h"
#include "foundation/WinProcess.h"
#include "foundation/WinTime.h"

namespace {
constexpr const char* kUnit = "SnapshotWriter.cpp";
constexpr i32 kLineBeginSectionOpen = 71;
constexpr i32 kLineEndSectionClosed = 84;
constexpr i32 kLineEndSectionPosition = 85;
constexpr i32 kLineOidCountPosition = 117;
constexpr i64 kMaxSectionLength = 0xFFFFFFFFLL;
}  // namespace

i64 SnapshotWriter::sectionLimit = kMaxSectionLength;

SnapshotWriter::SnapshotWriter(i32 descriptor, bool idsAre32Bit, i32 byteOrder)
    : AbstractWriter(kCapacity, idsAre32Bit, byteOrder),
      openSectionTag(-1),
      sectionLengthPosition(-1),
      oidCountPosition(-1),
      bufferStartPosition(0),
      descriptor(descriptor),
      writtenEndPosition(0) {}

SnapshotWriter::~SnapshotWriter() { flush(); }

void SnapshotWriter::flush() {
  if (used < 1) return;
  // Taken before the write: when the start is unknown, position asks for the descriptor's offset,
  // which the write would move.
  const i64 at = position() - used;
  // Also before the write, which could lengthen a truncated file again and hide the loss.
  checkLength();
  int failure = writeFully(descriptor, buffer, used);
  if (failure != 0 && error.length == 0) error = writeErrorText(failure);
  errno = 0;
  if (failure == 0 && at + used > writtenEndPosition) writtenEndPosition = at + used;
  if (bufferStartPosition >= 0) bufferStartPosition += used;
  used = 0;
}

void SnapshotWriter::checkLength() {
  struct stat st;
  if (error.length == 0 && fstat(descriptor, &st) == 0 && S_ISREG(st.st_mode) && st.st_size < writtenEndPosition) {
    error = ZString(kFileTruncatedText);
  }
}

ZString SnapshotWriter::getError() {
  flush();
  checkLength();
  return error;
}

i64 SnapshotWriter::position() {
  if (bufferStartPosition < 0) {
    off_t at = ::lseek(descriptor, 0, SEEK_CUR);
    bufferStartPosition = at < 0 ? 0 : static_cast<i64>(at);
  }
  return bufferStartPosition + used;
}

// Flush first, or bytes still in the buffer would land at the new offset.
void SnapshotWriter::seekTo(i64 offset, int whence) {
  ::lseek(descriptor, static_cast<off_t>(offset), whence);
  bufferStartPosition = -1;
}

void SnapshotWriter::beginSection(u8 tag) {
  if (openSectionTag != -1) assertionFailed("assertion failed", kUnit, kLineBeginSectionOpen);
  openSectionTag = tag;
  writeByte(tag);
  writeInt(0);
  sectionLengthPosition = position();
  writeInt(0);
}

void SnapshotWriter::endSection() {
  if (openSectionTag == -1) assertionFailed("assertion failed", kUnit, kLineEndSectionClosed);
  if (sectionLengthPosition < 0) assertionFailed("assertion failed", kUnit, kLineEndSectionPosition);
  // The 4 bytes of the length field itself do not count: field at 100 and position 154 give 50.
  i64 length = position() - sectionLengthPosition - 4;
  flush();
  seekTo(sectionLengthPosition, SEEK_SET);
  writeInt(static_cast<u32>(length > kMaxSectionLength ? kMaxSectionLength : length));
  flush();
  seekTo(0, SEEK_END);
  openSectionTag = -1;
  sectionLengthPosition = -1;
}

void SnapshotWriter::ensureSectionRoom(u64 n) {
  u64 body = static_cast<u64>(position() - sectionLengthPosition);
  // n * 8 + 1000 in 64 bits; a count that large always needs a new section.
  const u64 limit = static_cast<u64>(sectionLimit);
  // The split happens between records, so call this before a record's first byte.
  if (n >= (limit >> 3) || body + n * 8 + 1000 >= limit) {
    u8 tag = static_cast<u8>(openSectionTag);
    endSection();
    beginSection(tag);
  }
}

void SnapshotWriter::recordOidCountPosition() { oidCountPosition = position(); }

void SnapshotWriter::patchOidCount(i32 count) {
  if (oidCountPosition < 0) assertionFailed("assertion failed", kUnit, kLineOidCountPosition);
  flush();
  seekTo(oidCountPosition, SEEK_SET);
  // The largest i32 has ten digits, so the padded text covers the placeholder exactly.
  writeString(ZString(static_cast<long long>(count), 10, ' '));
  flush();
  seekTo(0, SEEK_END);
}
