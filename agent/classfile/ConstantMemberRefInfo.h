#pragma once

#include "classfile/ConstantPoolInfo.h"

// What CONSTANT_Fieldref, CONSTANT_Methodref and CONSTANT_InterfaceMethodref
// share: the Class entry of the owner and the NameAndType entry. The checks
// report at the unit of the entry's own kind.
class ConstantMemberRefInfo : public ConstantPoolInfo {
public:
    void write(DataOutput& out) const override;

    i32 getClassIndex() const { return classIndex; }
    i32 getNameAndTypeIndex() const { return nameAndTypeIndex; }

protected:
    ConstantMemberRefInfo(u32 tag, DataInput& in, const char* unit);
    ConstantMemberRefInfo(u32 tag, i32 classIndex, i32 nameAndTypeIndex, const char* unit);

    bool equals(i32 classIndex, i32 nameAndTypeIndex, const char* unit) const;
    const ZString& getClassName(const ConstantPool& pool) const;
    const ZString& getName(const ConstantPool& pool) const;
    const ZString& getDescriptor(const ConstantPool& pool) const;

    i32 classIndex;
    i32 nameAndTypeIndex;
};
