#pragma once

#include "classfile/RawAttribute.h"

// Any attribute without a class of its own, held raw and written back unchanged.
class UnknownAttribute : public RawAttribute {
public:
    UnknownAttribute(DataInput& in, i32 nameIndex, i32 length);
};
