#pragma once

#include "classfile/RawAttribute.h"

// RuntimeInvisibleParameterAnnotations, held raw.
class ParameterAnnotationsAttribute : public RawAttribute {
public:
    ParameterAnnotationsAttribute(DataInput& in, i32 nameIndex, i32 length);
};
