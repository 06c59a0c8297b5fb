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

ConstantUtf8Info::ConstantUtf8Info(DataInput& in) : ConstantUtf8Info(in, in.readUnsignedShort()) {}

ConstantUtf8Info::ConstantUtf8Info(DataInput& in, i32 byteLength)
    : ConstantPoolInfo(CONSTANT_Utf8), value(in.readString(byteLength)), bytes(value.text), textLength(value.length),
      byteLength(byteLength), materialized(true) {}

ConstantUtf8Info::ConstantUtf8Info(DataInput& in, ClassFileArena* arena)
    : ConstantPoolInfo(CONSTANT_Utf8), bytes(nullptr), textLength(0), byteLength(0), materialized(false) {
    byteLength = in.readUnsignedShort();
    in.require(byteLength);
    char* copy = arena->allocateBytes(static_cast<size_t>(byteLength) + 1);
    in.readFully(copy, byteLength);
    copy[byteLength] = 0;
    // The text ends at the first NUL byte, as when it is read as a string.
    const void* zero = byteLength > 0 ? std::memchr(copy, 0, static_cast<size_t>(byteLength)) : nullptr;
    textLength = zero != nullptr ? static_cast<i32>(static_cast<const char*>(zero) - copy) : byteLength;
    bytes = copy;
}

ConstantUtf8Info::ConstantUtf8Info(const ZString& text)
    : ConstantPoolInfo(CONSTANT_Utf8), value(text), bytes(value.text), textLength(value.length),
      byteLength(text.length), materialized(true) {}

ConstantUtf8Info::~ConstantUtf8Info() = default;

void ConstantUtf8Info::materialize() const {
    value = ZString(bytes, textLength);
    bytes = value.text;
    materialized = true;
}

void ConstantUtf8Info::write(DataOutput& out) const {
    classFileCheck(textLength == byteLength, UNIT, LINE_WRITE_LENGTH);
    out.writeByte(CONSTANT_Utf8);
    out.writeShort(byteLength);
    out.write(bytes, byteLength);
}

void ConstantUtf8Info::setValue(const ZString& text) {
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
