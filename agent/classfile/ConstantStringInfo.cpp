#include "classfile/ConstantStringInfo.h"

#include "classfile/ClassFileChecks.h"
#include "classfile/DataInput.h"
#include "classfile/DataOutput.h"

namespace {
constexpr const char* UNIT = "ConstantStringInfo";
constexpr i32 LINE_READ_STRING_INDEX = 18;
constexpr i32 LINE_NEW_STRING_INDEX = 23;
constexpr i32 LINE_HAS_STRING_INDEX = 33;
}

ConstantStringInfo::ConstantStringInfo(DataInput& in)
    : ConstantPoolInfo(CONSTANT_String), stringIndex(in.readUnsignedShort()) {
    classFileCheck(stringIndex > 0, UNIT, LINE_READ_STRING_INDEX);
}

ConstantStringInfo::ConstantStringInfo(i32 stringIndex)
    : ConstantPoolInfo(CONSTANT_String), stringIndex(stringIndex) {
    classFileCheck(stringIndex > 0, UNIT, LINE_NEW_STRING_INDEX);
}

void ConstantStringInfo::write(DataOutput& out) const {
    out.writeByte(CONSTANT_String);
    out.writeShort(stringIndex);
}

bool ConstantStringInfo::hasStringIndex(i32 i) const {
    classFileCheck(i >= 1, UNIT, LINE_HAS_STRING_INDEX);
    return stringIndex == i;
}
