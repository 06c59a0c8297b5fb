#include "classfile/ConstantUtf8Info.h"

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
    : ConstantPoolInfo(CONSTANT_Utf8), value(in.readString(byteLength)), byteLength(byteLength) {}

ConstantUtf8Info::ConstantUtf8Info(const ZString& text)
    : ConstantPoolInfo(CONSTANT_Utf8), value(text), byteLength(text.length) {}

ConstantUtf8Info::~ConstantUtf8Info() = default;

void ConstantUtf8Info::write(DataOutput& out) const {
    classFileCheck(value.length == byteLength, UNIT, LINE_WRITE_LENGTH);
    out.writeByte(CONSTANT_Utf8);
    out.writeShort(byteLength);
    out.write(value.text, byteLength);
}

void ConstantUtf8Info::setValue(const ZString& text) {
    replacements.fetch_add(1, std::memory_order_relaxed);
    value = text;
    byteLength = value.length;
}

u32 ConstantUtf8Info::replacementCount() {
    return replacements.load(std::memory_order_relaxed);
}
