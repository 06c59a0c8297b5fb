/*
 * Declares the entry that member references go through to reach a name and descriptor. The getters
 * with a pool parameter resolve text, while the others return raw indices and need no pool.
 */
#pragma once

#include "classfile/ConstantPoolInfo.h"

// CONSTANT_NameAndType: the Utf8 entries of a member's name and descriptor.
class ConstantNameAndTypeInfo : public ConstantPoolInfo {
public:
    explicit ConstantNameAndTypeInfo(DataInput& in);
    ConstantNameAndTypeInfo(i32 nameIndex, i32 descriptorIndex);
    void write(DataOutput& out) const override;

    i32 getNameIndex() const { return nameIndex; }
    i32 getDescriptorIndex() const { return descriptorIndex; }
    bool equals(i32 nameIndex, i32 descriptorIndex) const;
    const ZString& getName(const ConstantPool& pool) const;
    const ZString& getDescriptor(const ConstantPool& pool) const;

private:
    i32 nameIndex;
    i32 descriptorIndex;
};
