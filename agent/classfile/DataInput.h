#pragma once

#include "foundation/Types.h"
#include "foundation/ZString.h"
#include "foundation/ZVector.h"

// Big-endian reader over a byte vector (the class-file format's u1, u2, u4
// and u8). Reading past the end is the vector's own index failure: fatal,
// "zvector::[]" with the index and the size; nothing is ever returned short.
class DataInput {
public:
    explicit DataInput(const ZVector<unsigned char>* buffer);

    i32 readUnsignedByte() {
        if (position < size) {
            return bytes()[position++];
        }
        return readByteSlow();
    }

    i32 readUnsignedShort() {
        if (size - position >= 2) {
            const unsigned char* p = bytes() + position;
            position += 2;
            return (p[0] << 8) | p[1];
        }
        i32 hi = readByteSlow();
        return (hi << 8) | readByteSlow();
    }

    i32 readInt() {
        if (size - position >= 4) {
            const unsigned char* p = bytes() + position;
            position += 4;
            return static_cast<i32>((u32(p[0]) << 24) | (u32(p[1]) << 16) | (u32(p[2]) << 8) | u32(p[3]));
        }
        return readIntSlow();
    }

    i64 readLong();
    void readFully(void* destination, i32 n);
    ZString readString(i32 n);

    // Makes sure that n more bytes can be read; otherwise fails exactly as
    // reading them would. Lets callers refuse a length taken from the input
    // before they allocate room for it.
    void require(i32 n);

    // The next n bytes in place (n >= 0), read past as require would fail.
    const unsigned char* take(i32 n) {
        if (n < 0 || n > size - position) {
            require(n);
        }
        const unsigned char* p = bytes() + position;
        position += n;
        return p;
    }

    i32 getPosition() const { return position; }
    i32 remaining() const { return size - position; }

private:
    const unsigned char* bytes() const { return buffer->data; }
    i32 readByteSlow();
    i32 readIntSlow();
    [[noreturn]] void failAtEnd();

    const ZVector<unsigned char>* buffer;
    i32 position;
    i32 size;
};
