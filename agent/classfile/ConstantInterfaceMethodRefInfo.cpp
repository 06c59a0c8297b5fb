#include "classfile/ConstantInterfaceMethodRefInfo.h"

#include "classfile/ClassFileChecks.h"
#include "classfile/DataInput.h"
#include "classfile/DataOutput.h"
#include "classfile/ConstantNameAndTypeInfo.h"

namespace {
constexpr const char* UNIT = "ConstantInterfaceMethodRefInfo";
constexpr i32 LINE_READ_CLASS_INDEX = 21;
constexpr i32 LINE_READ_NAME_AND_TYPE_INDEX = 22;
}

ConstantInterfaceMethodRefInfo::ConstantInterfaceMethodRefInfo(DataInput& in) : ConstantPoolInfo(CONSTANT_InterfaceMethodref) {
    classIndex = in.readUnsignedShort();
    nameAndTypeIndex = in.readUnsignedShort();
    classFileCheck(classIndex > 0, UNIT, LINE_READ_CLASS_INDEX);
    classFileCheck(nameAndTypeIndex > 0, UNIT, LINE_READ_NAME_AND_TYPE_INDEX);
}

void ConstantInterfaceMethodRefInfo::write(DataOutput& out) const {
    out.writeByte(CONSTANT_InterfaceMethodref);
    out.writeShort(classIndex);
    out.writeShort(nameAndTypeIndex);
}

const ZString& ConstantInterfaceMethodRefInfo::getClassName(const ConstantPool& pool) const {
    return classNameAt(pool, classIndex);
}

const ZString& ConstantInterfaceMethodRefInfo::getName(const ConstantPool& pool) const {
    return static_cast<ConstantNameAndTypeInfo*>(entryAt(pool, nameAndTypeIndex, CONSTANT_NameAndType))->getName(pool);
}

const ZString& ConstantInterfaceMethodRefInfo::getDescriptor(const ConstantPool& pool) const {
    return static_cast<ConstantNameAndTypeInfo*>(entryAt(pool, nameAndTypeIndex, CONSTANT_NameAndType))
        ->getDescriptor(pool);
}
