#pragma once

#include "classfile/EmptyAttribute.h"

// Deprecated: an attribute without a body (its length must be 0).
class DeprecatedAttribute : public EmptyAttribute {
public:
    DeprecatedAttribute(i32 nameIndex, i32 length);
};
