#pragma once

#include "foundation/Types.h"
#include "foundation/ZVector.h"

// Big-endian writer that appends to a byte vector, which grows by doubling.
// Values wider than their field are truncated silently.
class DataOutput {
public:
    explicit DataOutput(ZVector<unsigned char>* buffer);

    void writeByte(i32 v) {
        unsigned char* p = room(1);
        p[0] = static_cast<unsigned char>(v);
    }
    void writeShort(i32 v) {
        unsigned char* p = room(2);
        p[0] = static_cast<unsigned char>(v >> 8);
        p[1] = static_cast<unsigned char>(v);
    }
    void writeInt(i32 v) {
        u32 u = static_cast<u32>(v);
        unsigned char* p = room(4);
        p[0] = static_cast<unsigned char>(u >> 24);
        p[1] = static_cast<unsigned char>(u >> 16);
        p[2] = static_cast<unsigned char>(u >> 8);
        p[3] = static_cast<unsigned char>(u);
    }
    void writeIntLittleEndian(i32 v);
    void writeLong(i64 v);
    void write(const void* source, i32 n);

    // Appends n bytes (n >= 0) for the caller to fill in, with putShort
    // for instance, and returns where they start.
    unsigned char* reserve(i32 n) { return room(n); }
    static void putShort(unsigned char* p, i32 v) {
        p[0] = static_cast<unsigned char>(v >> 8);
        p[1] = static_cast<unsigned char>(v);
    }

    ZVector<unsigned char>* getBuffer() const { return buffer; }
    // The number of bytes in the vector, and a u4 written over four of them
    // (a length known only after what follows it).
    i32 getPosition() const { return buffer->size; }
    void writeIntAt(i32 position, i32 v) {
        u32 u = static_cast<u32>(v);
        unsigned char* p = buffer->data + position;
        p[0] = static_cast<unsigned char>(u >> 24);
        p[1] = static_cast<unsigned char>(u >> 16);
        p[2] = static_cast<unsigned char>(u >> 8);
        p[3] = static_cast<unsigned char>(u);
    }

private:
    // Appends n bytes to the vector and returns where they start.
    unsigned char* room(i32 n) {
        if (buffer->capacity - buffer->size < n) {
            grow(n);
        }
        unsigned char* p = buffer->data + buffer->size;
        buffer->size += n;
        return p;
    }
    void grow(i32 n);

    ZVector<unsigned char>* buffer;
};
