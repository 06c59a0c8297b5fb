/*
 * Reads a two-byte big-endian number from a code array after checking its bounds; the bytes 1 and
 * 44 give 300.
 */
#include "classfile/ByteConversions.h"

#include "classfile/ClassFileChecks.h"

namespace {
constexpr const char* UNIT = "ByteConversions";
constexpr i32 LINE_NULL = 12;
constexpr i32 LINE_INDEX = 13;
constexpr i32 LINE_BOUNDS = 14;
}

i32 bytesToU2(const u8* bytes, i32 index, i32 length) {
    classFileCheckNotNull(bytes, UNIT, LINE_NULL);
    classFileCheck(index >= 0, UNIT, LINE_INDEX);
    // Both bytes must fit: with length 4, index 2 is the last one allowed. A length of 0 or 1
    // allows none.
    classFileCheck(index < length - 1, UNIT, LINE_BOUNDS);
    return bytes[index] * 256 + bytes[index + 1];
}
