/*
 * Keeps a Utf8 entry's text either as a string or as raw bytes in an arena, converting to a string
 * on first demand. bytes and textLength describe the text in both states, so comparing and writing
 * need no conversion. byteLength is the length in the file, which exceeds textLength when the
 * input holds a NUL byte.
 */
#include "classfile/ConstantUtf8Info.h"

#include "classfile/ClassFileArena.h"
#include "classfile/ClassFileChecks.h"
#include "classfile/DataInput.h"
#include "classfile/DataOutput.h"

#include <atomic>
#include <cstring>

namespace {
constexpr const char* UNIT = "ConstantUtf8Info";
constexpr i32 LINE_WRITE_LENGTH = 41;

std::atomic<u32> replacements{0};
}

// The length is read first because it both bounds the string read and is stored.
ConstantUtf8Info::ConstantUtf8Info(DataInput& in) : ConstantUtf8Info(in, in.readUnsignedShort()) {}

ConstantUtf8Info::ConstantUtf8Info(DataInput& in, i32 byteLength)
    : ConstantPoolInfo(CONSTANT_Utf8), value(in.readString(byteLength)), bytes(value.text), textLength(value.length),
      byteLength(byteLength), materialized(true) {}

ConstantUtf8Info::ConstantUtf8Info(DataInput& in, ClassFileArena* arena)
    : ConstantPoolInfo(CONSTANT_Utf8), bytes(nullptr), textLength(0), byteLength(0), materialized(false) {
    byteLength = in.readUnsignedShort();
    const unsigned char* source = in.take(byteLength);
    // One extra byte leaves room for the terminating NUL.
    char* copy = arena->allocateBytes(static_cast<size_t>(byteLength) + 1);
    // Copied eight bytes at a time, looking for a NUL byte on the way: the
    // text ends at the first one, as when it is read as a string.
    i32 n = byteLength;
    i32 i = 0;
    bool zero = false;
    if (n >= 8) {
        // The last word may overlap the one before it.
        for (;; i += 8) {
            // With n = 13 the first word covers bytes 0 to 7; i = 8 would overrun, so it drops to
            // 5 and covers 5 to 12.
            if (i + 8 > n) {
                i = n - 8;
            }
            u64 word;
            std::memcpy(&word, source + i, 8);
            std::memcpy(copy + i, &word, 8);
            // Nonzero exactly when some byte of the word is 0: 0x00 - 1 borrows to 0xFF and keeps
            // its top bit, while 0x41 gives none.
            zero |= ((word - 0x0101010101010101ull) & ~word & 0x8080808080808080ull) != 0;
            if (i + 8 == n) {
                break;
            }
        }
    } else {
        for (; i < n; i++) {
            copy[i] = static_cast<char>(source[i]);
            zero |= source[i] == 0;
        }
    }
    copy[n] = 0;
    textLength = zero ? static_cast<i32>(std::strlen(copy)) : n;
    bytes = copy;
}

ConstantUtf8Info::ConstantUtf8Info(const ZString& text)
    : ConstantPoolInfo(CONSTANT_Utf8), value(text), bytes(value.text), textLength(value.length),
      byteLength(text.length), materialized(true) {}

ConstantUtf8Info::~ConstantUtf8Info() = default;

void ConstantUtf8Info::materialize() const {
    // Copies out of the old bytes before bytes is pointed at the new string.
    value = ZString(bytes, textLength);
    bytes = value.text;
    materialized = true;
}

void ConstantUtf8Info::write(DataOutput& out) const {
    // Fails for text cut at a NUL byte, as the bytes after it are not part of the text.
    classFileCheck(textLength == byteLength, UNIT, LINE_WRITE_LENGTH);
    // Three bytes of header: u1 tag and u2 length.
    unsigned char* p = out.reserve(3 + byteLength);
    p[0] = CONSTANT_Utf8;
    DataOutput::putShort(p + 1, byteLength);
    std::memcpy(p + 3, bytes, static_cast<size_t>(byteLength));
}

void ConstantUtf8Info::setValue(const ZString& text) {
    // Relaxed order is enough for a bare count; it publishes no other data.
    replacements.fetch_add(1, std::memory_order_relaxed);
    value = text;
    bytes = value.text;
    textLength = value.length;
    materialized = true;
    byteLength = value.length;
}

u32 ConstantUtf8Info::replacementCount() {
    return replacements.load(std::memory_order_relaxed);
}
