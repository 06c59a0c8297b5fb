#pragma once

#include "classfile/ConstantPoolInfo.h"

// CONSTANT_Float: the IEEE bits as read, written back bit for bit.
class ConstantFloatInfo : public ConstantPoolInfo {
public:
    explicit ConstantFloatInfo(DataInput& in);
    void write(DataOutput& out) const override;
    u32 getBits() const { return bits; }

private:
    u32 bits;
};
