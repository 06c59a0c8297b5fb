/*
 * Supplies the writer's less frequent paths, which get their space through room, while grow
 * enlarges the vector when room finds too little.
 */
#include "classfile/DataOutput.h"

#include <cstring>

#include "classfile/ClassFileChecks.h"

namespace {
constexpr const char* UNIT = "DataOutput";
constexpr i32 LINE_WRITE_SOURCE = 52;
constexpr i32 LINE_WRITE_COUNT = 53;
}

DataOutput::DataOutput(ZVector<unsigned char>* buffer) : buffer(buffer) {}

void DataOutput::grow(i32 n) {
    // Doubling, as appending byte by byte would; the bytes past `used` are
    // filled in by the caller.
    i32 used = buffer->size;
    while (buffer->capacity - used < n) {
        // Posing as full makes add enlarge the vector. With 10 bytes used, capacity 16 and n = 30,
        // it doubles to 32, then to 64, where 54 are free.
        buffer->size = buffer->capacity;
        buffer->add(0);
    }
    // Drops the padding, so room appends right after the real data.
    buffer->size = used;
}

void DataOutput::writeIntLittleEndian(i32 v) {
    u32 u = static_cast<u32>(v);
    unsigned char* p = room(4);
    // Lowest byte first: 0x01020304 becomes 04 03 02 01.
    p[0] = static_cast<unsigned char>(u);
    p[1] = static_cast<unsigned char>(u >> 8);
    p[2] = static_cast<unsigned char>(u >> 16);
    p[3] = static_cast<unsigned char>(u >> 24);
}

void DataOutput::writeLong(i64 v) {
    u64 u = static_cast<u64>(v);
    // High half first, matching DataInput::readLong.
    writeInt(static_cast<i32>(static_cast<u32>(u >> 32)));
    writeInt(static_cast<i32>(static_cast<u32>(u)));
}

void DataOutput::write(const void* source, i32 n) {
    classFileCheckNotNull(source, UNIT, LINE_WRITE_SOURCE);
    classFileCheck(n >= 0, UNIT, LINE_WRITE_COUNT);
    if (n > 0) {
        std::memcpy(room(n), source, static_cast<size_t>(n));
    }
}
