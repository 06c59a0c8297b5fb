#pragma once

#include "classfile/AttributeInfo.h"

// Deprecated: an attribute without a body (its length must be 0).
class DeprecatedAttribute : public AttributeInfo {
public:
    DeprecatedAttribute(i32 nameIndex, i32 length);
    void writeInfo(DataOutput& out) const override;
};
