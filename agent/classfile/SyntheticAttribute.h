#pragma once

#include "classfile/AttributeInfo.h"

// Synthetic: an attribute without a body (its length must be 0).
class SyntheticAttribute : public AttributeInfo {
public:
    SyntheticAttribute(i32 nameIndex, i32 length);
    void writeInfo(DataOutput& out) const override;
};
