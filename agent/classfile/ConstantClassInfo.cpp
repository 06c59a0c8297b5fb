#include "classfile/ConstantClassInfo.h"

#include "classfile/ClassFileChecks.h"
#include "classfile/DataInput.h"
#include "classfile/DataOutput.h"

namespace {
constexpr const char* UNIT = "ConstantClassInfo";
constexpr i32 LINE_READ_NAME_INDEX = 18;
constexpr i32 LINE_NEW_NAME_INDEX = 23;
constexpr i32 LINE_HAS_NAME_INDEX = 33;
}

ConstantClassInfo::ConstantClassInfo(DataInput& in)
    : ConstantPoolInfo(CONSTANT_Class), nameIndex(in.readUnsignedShort()) {
    classFileCheck(nameIndex > 0, UNIT, LINE_READ_NAME_INDEX);
}

ConstantClassInfo::ConstantClassInfo(i32 nameIndex) : ConstantPoolInfo(CONSTANT_Class), nameIndex(nameIndex) {
    classFileCheck(nameIndex > 0, UNIT, LINE_NEW_NAME_INDEX);
}

void ConstantClassInfo::write(DataOutput& out) const {
    out.writeByte(CONSTANT_Class);
    out.writeShort(nameIndex);
}

bool ConstantClassInfo::hasNameIndex(i32 i) const {
    classFileCheck(i >= 1, UNIT, LINE_HAS_NAME_INDEX);
    return nameIndex == i;
}

const ZString& ConstantClassInfo::getName(const ConstantPool& pool) const {
    return utf8At(pool, nameIndex);
}
