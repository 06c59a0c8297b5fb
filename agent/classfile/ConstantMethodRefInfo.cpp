#include "classfile/ConstantMethodRefInfo.h"

#include "classfile/ClassFileChecks.h"
#include "classfile/DataInput.h"
#include "classfile/DataOutput.h"
#include "classfile/ConstantNameAndTypeInfo.h"

namespace {
constexpr const char* UNIT = "ConstantMethodRefInfo";
constexpr i32 LINE_READ_CLASS_INDEX = 21;
constexpr i32 LINE_READ_NAME_AND_TYPE_INDEX = 22;
constexpr i32 LINE_NEW_CLASS_INDEX = 28;
constexpr i32 LINE_NEW_NAME_AND_TYPE_INDEX = 29;
constexpr i32 LINE_EQUALS_CLASS_INDEX = 39;
constexpr i32 LINE_EQUALS_NAME_AND_TYPE_INDEX = 40;
}

ConstantMethodRefInfo::ConstantMethodRefInfo(DataInput& in) : ConstantPoolInfo(CONSTANT_Methodref) {
    classIndex = in.readUnsignedShort();
    nameAndTypeIndex = in.readUnsignedShort();
    classFileCheck(classIndex > 0, UNIT, LINE_READ_CLASS_INDEX);
    classFileCheck(nameAndTypeIndex > 0, UNIT, LINE_READ_NAME_AND_TYPE_INDEX);
}

ConstantMethodRefInfo::ConstantMethodRefInfo(i32 classIndex, i32 nameAndTypeIndex)
    : ConstantPoolInfo(CONSTANT_Methodref), classIndex(classIndex), nameAndTypeIndex(nameAndTypeIndex) {
    classFileCheck(classIndex > 0, UNIT, LINE_NEW_CLASS_INDEX);
    classFileCheck(nameAndTypeIndex > 0, UNIT, LINE_NEW_NAME_AND_TYPE_INDEX);
}

void ConstantMethodRefInfo::write(DataOutput& out) const {
    out.writeByte(CONSTANT_Methodref);
    out.writeShort(classIndex);
    out.writeShort(nameAndTypeIndex);
}

bool ConstantMethodRefInfo::equals(i32 classIndex, i32 nameAndTypeIndex) const {
    classFileCheck(classIndex >= 1, UNIT, LINE_EQUALS_CLASS_INDEX);
    classFileCheck(nameAndTypeIndex >= 1, UNIT, LINE_EQUALS_NAME_AND_TYPE_INDEX);
    return this->classIndex == classIndex && this->nameAndTypeIndex == nameAndTypeIndex;
}

const ZString& ConstantMethodRefInfo::getClassName(const ConstantPool& pool) const {
    return classNameAt(pool, classIndex);
}

const ZString& ConstantMethodRefInfo::getName(const ConstantPool& pool) const {
    return static_cast<ConstantNameAndTypeInfo*>(entryAt(pool, nameAndTypeIndex, CONSTANT_NameAndType))->getName(pool);
}

const ZString& ConstantMethodRefInfo::getDescriptor(const ConstantPool& pool) const {
    return static_cast<ConstantNameAndTypeInfo*>(entryAt(pool, nameAndTypeIndex, CONSTANT_NameAndType))
        ->getDescriptor(pool);
}
