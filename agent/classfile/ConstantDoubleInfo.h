#pragma once

#include "classfile/ConstantPoolInfo.h"

// CONSTANT_Double: the IEEE bits as read; takes two pool indices.
class ConstantDoubleInfo : public ConstantPoolInfo {
public:
    explicit ConstantDoubleInfo(DataInput& in);
    void write(DataOutput& out) const override;
    u64 getBits() const { return bits; }

private:
    u64 bits;
};
