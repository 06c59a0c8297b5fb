#pragma once

#include "classfile/ConstantPoolInfo.h"

// CONSTANT_MethodType: u2 descriptor index, kept as read.
class ConstantMethodTypeInfo : public ConstantPoolInfo {
public:
    explicit ConstantMethodTypeInfo(DataInput& in);
    void write(DataOutput& out) const override;

    i32 getDescriptorIndex() const { return descriptorIndex; }

private:
    i32 descriptorIndex;
};
