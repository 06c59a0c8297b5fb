#pragma once

#include "classfile/ConstantPoolInfo.h"

// CONSTANT_Methodref: the Class entry of the owner and the NameAndType entry.
class ConstantMethodRefInfo : public ConstantPoolInfo {
public:
    explicit ConstantMethodRefInfo(DataInput& in);
    ConstantMethodRefInfo(i32 classIndex, i32 nameAndTypeIndex);
    void write(DataOutput& out) const override;

    i32 getClassIndex() const { return classIndex; }
    i32 getNameAndTypeIndex() const { return nameAndTypeIndex; }
    bool equals(i32 classIndex, i32 nameAndTypeIndex) const;
    const ZString& getClassName(const ConstantPool& pool) const;
    const ZString& getName(const ConstantPool& pool) const;
    const ZString& getDescriptor(const ConstantPool& pool) const;

private:
    i32 classIndex;
    i32 nameAndTypeIndex;
};
