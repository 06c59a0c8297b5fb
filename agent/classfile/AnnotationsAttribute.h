#pragma once

#include "classfile/RawAttribute.h"

// RuntimeVisibleAnnotations and RuntimeInvisibleAnnotations, held raw.
class AnnotationsAttribute : public RawAttribute {
public:
    AnnotationsAttribute(DataInput& in, i32 nameIndex, i32 length);

    // True when an annotation's type descriptor matches the wildcard pattern.
    bool containsAnnotation(const ZString& pattern, const ConstantPool& pool) const;
};
