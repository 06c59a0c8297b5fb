#pragma once

#include "classfile/AttributeInfo.h"

// An attribute without a body (its length must be 0), as Deprecated and
// Synthetic are; the check reports at the unit of the attribute's kind.
class EmptyAttribute : public AttributeInfo {
public:
    void writeInfo(DataOutput& out) const override;

protected:
    EmptyAttribute(i32 nameIndex, i32 length, const char* unit);
};
