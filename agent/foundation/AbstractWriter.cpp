/*
 * Collects output in a fixed buffer and empties it through flush when room runs out. Strings are
 * written as a count followed by their bytes without a terminator, and Java values with the width
 * that their type signature calls for. Arrays go element by element through the same put functions
 * as single values. The functions at the top turn an errno number into a message.
 */
#include "foundation/AbstractWriter.h"

#include <cerrno>
#include <cstring>

#include "foundation/Fatal.h"
#include "foundation/WinEnv.h"

namespace {
// Location texts of this unit's checks.
constexpr const char* kUnit = "AbstractWriter.cpp";
constexpr i32 kLineFlushLeftBytes = 38;
constexpr i32 kLineSignature = 97;
// The smallest buffer that still holds the widest single put.
constexpr i32 kMinimumCapacity = 8;

struct ErrnoEntry {
  i32 number;
  const char* text;
};

const ErrnoEntry kErrnoTexts[] = {
    {EPERM, "Operation not permitted"},
    {ENOENT, "No such file or directory"},
    {ESRCH, "No such process"},
    {EINTR, "Interrupted function"},
    {EIO, "I/O error"},
    {ENXIO, "No such device or address"},
    {E2BIG, "Argument list too long"},
    {ENOEXEC, "Exec format error"},
    {EBADF, "Bad file number"},
    {ECHILD, "No spawned processes"},
    {EAGAIN, "No more processes or not enough memory or maximum nesting level reached"},
    {ENOMEM, "Not enough memory"},
    {EACCES, "Permission denied"},
    {EFAULT, "Bad address"},
    {EBUSY, "Device or resource busy"},
    {EEXIST, "File exists"},
    {EXDEV, "Cross-device link"},
    {ENODEV, "No such device"},
    {ENOTDIR, "Not a directory"},
    {EISDIR, "Is a directory"},
    {EINVAL, "Invalid argument"},
    {ENFILE, "Too many files open in system"},
    {EMFILE, "Too many open files"},
    {ENOTTY, "Inappropriate I/O control operation"},
    {EFBIG, "File too large"},
    {ENOSPC, "No space left on device"},
    {ESPIPE, "Invalid seek"},
    {EROFS, "Read-only file system"},
    {EMLINK, "Too many links"},
    {EPIPE, "Broken pipe"},
    {EDOM, "Math argument"},
    {ERANGE, "Result too large"},
    {EDEADLK, "Resource deadlock would occur"},
    {ENAMETOOLONG, "Filename too long"},
    {ENOLCK, "No locks available"},
    {ENOSYS, "Function not supported"},
    {ENOTEMPTY, "Directory not empty"},
};
}  // namespace

ZString errnoText(i32 number) {
  for (const ErrnoEntry& e : kErrnoTexts) {
    // The table is searched in order. A number that is not in it gives an empty text, which
    // writeErrorText takes as the sign to try the next source.
    if (e.number == number) return ZString(e.text);
  }
  return ZString();
}

ZString writeErrorText(i32 number) {
  ZString text = errnoText(number);
  if (text.length == 0) text = getErrnoText(number);
  // The fixed text is the last resort, so the message is not empty even for a number that neither
  // source knows.
  if (text.length == 0) text = ZString("Write error");
  return text;
}

AbstractWriter::AbstractWriter(i32 capacity, bool idsAre32Bit, i32 byteOrder)
    : idsAre32Bit(idsAre32Bit),
      capacity(capacity < kMinimumCapacity ? kMinimumCapacity : capacity),
      buffer(nullptr),
      used(0),
      byteOrder(byteOrder) {
  // this-> is needed because the parameter hides the member, and only the member has been raised
  // to the minimum: a requested capacity of 2 gives a buffer of 8 bytes.
  buffer = new u8[this->capacity];
}

AbstractWriter::~AbstractWriter() { delete[] buffer; }

void AbstractWriter::makeRoom() {
  flush();
  // flush must leave the buffer empty. If it stayed full, the room in writeCounted would be 0 and
  // its loop would make no progress.
  if (used != 0) assertionFailed("assertion failed", kUnit, kLineFlushLeftBytes);
}

void AbstractWriter::writeCString(const char* text) {
  if (text == nullptr) {
    // A null text is written as the count 0xFFFFFFFF with no bytes after it, which keeps it apart
    // from an empty text with count 0.
    writeInt(static_cast<u32>(-1));
    return;
  }
  writeCounted(text, std::strlen(text));
}

void AbstractWriter::writeString(const ZString& text) { writeCounted(text.text, static_cast<size_t>(text.length)); }

void AbstractWriter::writeCounted(const char* bytes, size_t count) {
  writeInt(static_cast<u32>(count));
  // As byte after byte would: the buffer is drained whenever it is full.
  while (count > 0) {
    // With capacity 8 and used 6, five bytes are copied as 2, then a flush, then 3. A text that
    // exactly fills the buffer stays there until something more is written.
    if (used == capacity) makeRoom();
    const size_t room = static_cast<size_t>(capacity - used);
    const size_t n = count < room ? count : room;
    std::memcpy(buffer + used, bytes, n);
    used += static_cast<i32>(n);
    bytes += n;
    count -= n;
  }
}

// Only the low bits that the type needs are kept. For 'F' and 'D' value must hold the bit pattern
// of the number, as nothing is converted here.
void AbstractWriter::writePrimitive(u64 value, char signature) {
  switch (signature) {
    case 'B':
    case 'Z':
      writeByte(static_cast<u8>(value));
      return;
    case 'C':
    case 'S':
      writeShort(static_cast<u16>(value));
      return;
    case 'I':
    case 'F':
      writeInt(static_cast<u32>(value));
      return;
    case 'J':
    case 'D':
      writeLong(value);
      return;
    default: {
      ZString message("unexpected signature: ");
      // The signature is added as its character code, so 'V' appears as 86 and an unprintable
      // character stays readable.
      message.append(static_cast<long long>(signature));
      fatalError(message, kUnit, kLineSignature);
    }
  }
}

void AbstractWriter::writePrimitiveArray(const void* data, char signature, i32 count) {
  // An empty array returns before its signature is looked at, so an unexpected one goes unreported
  // in that case.
  if (count < 1) return;
  const u8* p = static_cast<const u8*>(data);
  switch (signature) {
    case 'B':
    case 'Z':
      for (i32 i = 0; i < count; i++) writeByte(p[i]);
      return;
    case 'C':
    case 'S':
      for (i32 i = 0; i < count; i++) {
        u16 v;
        // memcpy reads the element whatever the alignment of data, where a cast pointer would
        // require an aligned address.
        std::memcpy(&v, p + 2 * static_cast<size_t>(i), 2);
        writeShort(v);
      }
      return;
    case 'I':
    case 'F':
      for (i32 i = 0; i < count; i++) {
        u32 v;
        std::memcpy(&v, p + 4 * static_cast<size_t>(i), 4);
        writeInt(v);
      }
      return;
    case 'J':
    case 'D':
      for (i32 i = 0; i < count; i++) {
        u64 v;
        std::memcpy(&v, p + 8 * static_cast<size_t>(i), 8);
        writeLong(v);
      }
      return;
    default:
      // Both switches accept the same signatures, so this call is sure to reach the error branch;
      // the value 0 is not written.
      writePrimitive(0, signature);  // reports the unexpected signature
  }
}
