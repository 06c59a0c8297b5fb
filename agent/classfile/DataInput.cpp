#include "classfile/DataInput.h"

#include <cstring>

#include "classfile/ClassFileChecks.h"

namespace {
constexpr const char* UNIT = "DataInput";
constexpr i32 LINE_READ_FULLY_DESTINATION = 61;
constexpr i32 LINE_READ_FULLY_COUNT = 62;
constexpr i32 LINE_READ_STRING_COUNT = 74;
constexpr i32 LINE_REQUIRE_COUNT = 88;
}

DataInput::DataInput(const ZVector<unsigned char>* buffer)
    : buffer(buffer), position(0), size(buffer->size) {}

// Reads one byte through the vector's checked access, so that a read past
// the end reports exactly the index and the size.
i32 DataInput::readByteSlow() {
    i32 index = position++;
    return (*buffer)[index];
}

i32 DataInput::readIntSlow() {
    u32 v = 0;
    for (i32 i = 0; i < 4; i++) {
        v = (v << 8) | u32(readByteSlow());
    }
    return static_cast<i32>(v);
}

void DataInput::failAtEnd() {
    // Reading byte by byte would consume what is left and then fail at the
    // first index past the end.
    position = size;
    (void)(*buffer)[position];
    classFileCheckFailed(UNIT, LINE_REQUIRE_COUNT);
}

i64 DataInput::readLong() {
    i64 high = readInt();
    i64 low = static_cast<u32>(readInt());
    return static_cast<i64>((static_cast<u64>(high) << 32) | static_cast<u64>(low));
}

void DataInput::readFully(void* destination, i32 n) {
    classFileCheckNotNull(destination, UNIT, LINE_READ_FULLY_DESTINATION);
    classFileCheck(n >= 0, UNIT, LINE_READ_FULLY_COUNT);
    require(n);
    if (n > 0) {
        std::memcpy(destination, bytes() + position, static_cast<size_t>(n));
        position += n;
    }
}

ZString DataInput::readString(i32 n) {
    classFileCheck(n >= 0, UNIT, LINE_READ_STRING_COUNT);
    require(n);
    const char* start = reinterpret_cast<const char*>(bytes() + position);
    position += n;
    const void* zero = n > 0 ? std::memchr(start, 0, static_cast<size_t>(n)) : nullptr;
    i32 length = zero != nullptr ? static_cast<i32>(static_cast<const char*>(zero) - start) : n;
    return ZString(start, length);
}

void DataInput::require(i32 n) {
    classFileCheck(n >= 0, UNIT, LINE_REQUIRE_COUNT);
    if (n > size - position) {
        failAtEnd();
    }
}
