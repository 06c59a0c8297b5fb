#include "classfile/ConstantFieldRefInfo.h"

#include "classfile/ClassFileChecks.h"
#include "classfile/DataInput.h"
#include "classfile/DataOutput.h"

namespace {
constexpr const char* UNIT = "ConstantFieldRefInfo";
constexpr i32 LINE_READ_CLASS_INDEX = 21;
constexpr i32 LINE_READ_NAME_AND_TYPE_INDEX = 22;
constexpr i32 LINE_NEW_CLASS_INDEX = 28;
constexpr i32 LINE_NEW_NAME_AND_TYPE_INDEX = 29;
constexpr i32 LINE_EQUALS_CLASS_INDEX = 39;
constexpr i32 LINE_EQUALS_NAME_AND_TYPE_INDEX = 40;
}

ConstantFieldRefInfo::ConstantFieldRefInfo(DataInput& in) : ConstantPoolInfo(CONSTANT_Fieldref) {
    classIndex = in.readUnsignedShort();
    nameAndTypeIndex = in.readUnsignedShort();
    classFileCheck(classIndex > 0, UNIT, LINE_READ_CLASS_INDEX);
    classFileCheck(nameAndTypeIndex > 0, UNIT, LINE_READ_NAME_AND_TYPE_INDEX);
}

ConstantFieldRefInfo::ConstantFieldRefInfo(i32 classIndex, i32 nameAndTypeIndex)
    : ConstantPoolInfo(CONSTANT_Fieldref), classIndex(classIndex), nameAndTypeIndex(nameAndTypeIndex) {
    classFileCheck(classIndex > 0, UNIT, LINE_NEW_CLASS_INDEX);
    classFileCheck(nameAndTypeIndex > 0, UNIT, LINE_NEW_NAME_AND_TYPE_INDEX);
}

void ConstantFieldRefInfo::write(DataOutput& out) const {
    out.writeByte(CONSTANT_Fieldref);
    out.writeShort(classIndex);
    out.writeShort(nameAndTypeIndex);
}

bool ConstantFieldRefInfo::equals(i32 classIndex, i32 nameAndTypeIndex) const {
    classFileCheck(classIndex >= 1, UNIT, LINE_EQUALS_CLASS_INDEX);
    classFileCheck(nameAndTypeIndex >= 1, UNIT, LINE_EQUALS_NAME_AND_TYPE_INDEX);
    return this->classIndex == classIndex && this->nameAndTypeIndex == nameAndTypeIndex;
}
