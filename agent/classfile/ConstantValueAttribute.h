/*
 * Declares an attribute that holds only a pool index; resolving it to a value is left to the
 * caller.
 */
#pragma once

#include "classfile/AttributeInfo.h"

class DataInput;

// ConstantValue: u2 index of the field's constant.
class ConstantValueAttribute : public AttributeInfo {
public:
    ConstantValueAttribute(DataInput& in, i32 nameIndex, i32 length);
    void writeInfo(DataOutput& out) const override;

    i32 getConstantValueIndex() const { return constantValueIndex; }

private:
    i32 constantValueIndex;
};
