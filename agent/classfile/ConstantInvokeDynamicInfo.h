#pragma once

#include "classfile/ConstantPoolInfo.h"

// CONSTANT_InvokeDynamic: u2 bootstrap method index, u2 NameAndType index,
// both kept as read.
class ConstantInvokeDynamicInfo : public ConstantPoolInfo {
public:
    explicit ConstantInvokeDynamicInfo(DataInput& in);
    void write(DataOutput& out) const override;

    i32 getBootstrapMethodAttrIndex() const { return bootstrapMethodAttrIndex; }
    i32 getNameAndTypeIndex() const { return nameAndTypeIndex; }

private:
    i32 bootstrapMethodAttrIndex;
    i32 nameAndTypeIndex;
};
