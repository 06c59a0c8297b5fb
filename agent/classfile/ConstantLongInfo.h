#pragma once

#include "classfile/ConstantPoolInfo.h"

// CONSTANT_Long: u8 value; takes two pool indices.
class ConstantLongInfo : public ConstantPoolInfo {
public:
    explicit ConstantLongInfo(DataInput& in);
    explicit ConstantLongInfo(i64 value);
    void write(DataOutput& out) const override;
    i64 getValue() const { return value; }

private:
    i64 value;
};
