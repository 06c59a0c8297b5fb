/*
 * Declares a pool entry whose signed value is set at construction and afterwards only read or
 * written.
 */
#pragma once

#include "classfile/ConstantPoolInfo.h"

// CONSTANT_Integer: u4 value.
class ConstantIntInfo : public ConstantPoolInfo {
public:
    explicit ConstantIntInfo(DataInput& in);
    explicit ConstantIntInfo(i32 value);
    void write(DataOutput& out) const override;
    i32 getValue() const { return value; }

private:
    i32 value;
};
