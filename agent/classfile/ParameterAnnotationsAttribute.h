#pragma once

#include "classfile/RawAttribute.h"

struct CallbackParameter;

// RuntimeInvisibleParameterAnnotations, held raw.
class ParameterAnnotationsAttribute : public RawAttribute {
public:
    ParameterAnnotationsAttribute(DataInput& in, i32 nameIndex, i32 length);

    // Appends one parameter per annotated parameter: its type from `types`
    // (the callback's parameter types) and what its probe annotations say.
    void readCallbackParameters(const ConstantPool& pool, const ZVector<ZString>& types,
                                ZVector<CallbackParameter>* list) const;
};
