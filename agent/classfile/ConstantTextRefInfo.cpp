/*
 * Implements entries whose body is a single Utf8 index, for kinds that differ in tag and unit
 * name. The constructors insist on a positive index, so write can emit it without checking again.
 */
#include "classfile/ConstantTextRefInfo.h"

#include "classfile/ClassFileChecks.h"
#include "classfile/DataInput.h"
#include "classfile/DataOutput.h"

namespace {
// The same lines in each kind's unit.
constexpr i32 LINE_READ_INDEX = 18;
constexpr i32 LINE_NEW_INDEX = 23;
constexpr i32 LINE_HAS_INDEX = 33;
}

ConstantTextRefInfo::ConstantTextRefInfo(u32 tag, DataInput& in, const char* unit)
    : ConstantPoolInfo(tag), textIndex(in.readUnsignedShort()) {
    classFileCheck(textIndex > 0, unit, LINE_READ_INDEX);
}

ConstantTextRefInfo::ConstantTextRefInfo(u32 tag, i32 textIndex, const char* unit)
    : ConstantPoolInfo(tag), textIndex(textIndex) {
    classFileCheck(textIndex > 0, unit, LINE_NEW_INDEX);
}

void ConstantTextRefInfo::write(DataOutput& out) const {
    // The stored tag lets one write serve each kind.
    out.writeByte(static_cast<i32>(tag));
    out.writeShort(textIndex);
}

bool ConstantTextRefInfo::hasTextIndex(i32 i, const char* unit) const {
    // Asking about index 0 or less fails the check; it does not return false.
    classFileCheck(i >= 1, unit, LINE_HAS_INDEX);
    return textIndex == i;
}
