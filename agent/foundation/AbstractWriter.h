#pragma once

#include <cstddef>

#include "foundation/Types.h"
#include "foundation/ZString.h"

// Text of a C-library error number as the writers report it: fixed English
// texts keyed by the errno constant, independent of the locale; empty for
// numbers without a text of their own.
ZString errnoText(i32 number);
// Text of a write failure: errnoText, else the C library's message, else
// "Write error".
ZString writeErrorText(i32 number);

// A byte buffer that integers, identifiers, strings and primitive arrays are
// put into in a byte order chosen per writer (1 = little-endian, anything
// else big-endian). Subclasses decide where a full buffer goes.
class AbstractWriter {
 public:
  AbstractWriter(i32 capacity, bool idsAre32Bit, i32 byteOrder);
  AbstractWriter(const AbstractWriter&) = delete;
  AbstractWriter& operator=(const AbstractWriter&) = delete;

  // Drains the buffer; afterwards used is 0.
  virtual void flush() = 0;
  virtual ~AbstractWriter();

  void writeByte(u8 value) {
    if (used == capacity) makeRoom();
    buffer[used++] = value;
  }
  void writeShort(u16 value) {
    if (used + 2 >= capacity) makeRoom();
    put(value, 2);
  }
  void writeInt(u32 value) {
    if (used + 4 >= capacity) makeRoom();
    put(value, 4);
  }
  void writeLong(u64 value) {
    if (used + 8 >= capacity) makeRoom();
    put(value, 8);
  }
  void writeId(u64 id) {
    if (idsAre32Bit) {
      writeInt(static_cast<u32>(id));
    } else {
      writeLong(id);
    }
  }
  // i32 byte count (-1 for null), then the bytes without terminator.
  void writeCString(const char* text);
  void writeString(const ZString& text);
  // Elements by the JVM signature character: B Z bytes, C S 16 bits, I F 32
  // bits, J D 64 bits; any other character is fatal.
  void writePrimitiveArray(const void* data, char signature, i32 count);
  void writePrimitive(u64 value, char signature);

  i32 getCapacity() const { return capacity; }
  i32 getUsed() const { return used; }
  bool isLittleEndian() const { return byteOrder == 1; }

 protected:
  bool idsAre32Bit;
  i32 capacity;
  u8* buffer;
  i32 used;
  i32 byteOrder;

 private:
  // Calls flush and checks that it left the buffer empty.
  void makeRoom();
  // The count as an i32, then the bytes.
  void writeCounted(const char* bytes, size_t count);
  void put(u64 value, int width) {
    u8* p = buffer + used;
    if (byteOrder == 1) {
      for (int i = 0; i < width; i++) p[i] = static_cast<u8>(value >> (8 * i));
    } else {
      for (int i = 0; i < width; i++) p[i] = static_cast<u8>(value >> (8 * (width - 1 - i)));
    }
    used += width;
  }
};
