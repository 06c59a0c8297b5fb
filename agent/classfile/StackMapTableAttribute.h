#pragma once

#include "classfile/RawAttribute.h"

class StackMapFrame;

// StackMapTable, held raw between reading and the decoding of its frames.
class StackMapTableAttribute : public RawAttribute {
public:
    StackMapTableAttribute(DataInput& in, i32 nameIndex, i32 length);
    // An attribute made of encoded frames (a copy of the bytes).
    StackMapTableAttribute(i32 nameIndex, const u8* bytes, i32 length);

    // Decodes the body into frames appended to `frames`, which must hold
    // exactly the method's initial frame.
    void readFrames(ZVector<StackMapFrame*>& frames, i32 thisClassIndex) const;
};
