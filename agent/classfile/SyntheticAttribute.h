#pragma once

#include "classfile/EmptyAttribute.h"

// Synthetic: an attribute without a body (its length must be 0).
class SyntheticAttribute : public EmptyAttribute {
public:
    SyntheticAttribute(i32 nameIndex, i32 length);
};
