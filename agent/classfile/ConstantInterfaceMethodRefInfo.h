#pragma once

#include "classfile/ConstantPoolInfo.h"

// CONSTANT_InterfaceMethodref: the Class entry of the owner and the NameAndType entry.
class ConstantInterfaceMethodRefInfo : public ConstantPoolInfo {
public:
    explicit ConstantInterfaceMethodRefInfo(DataInput& in);
    void write(DataOutput& out) const override;

    i32 getClassIndex() const { return classIndex; }
    i32 getNameAndTypeIndex() const { return nameAndTypeIndex; }
    const ZString& getClassName(const ConstantPool& pool) const;
    const ZString& getName(const ConstantPool& pool) const;
    const ZString& getDescriptor(const ConstantPool& pool) const;

private:
    i32 classIndex;
    i32 nameAndTypeIndex;
};
