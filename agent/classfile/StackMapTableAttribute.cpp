/*
 * Hands the raw body to RawAttribute and decodes it on request. readFrames reads a u2 count, then
 * builds each frame on the last one in the list, which is why the initial frame must be there
 * beforehand.
 */
#include "classfile/StackMapTableAttribute.h"

#include "classfile/ClassFileChecks.h"
#include "classfile/DataInput.h"
#include "classfile/StackMapFrame.h"

namespace {
constexpr const char* UNIT = "StackMapTableAttribute";
constexpr i32 LINE_ONLY_INITIAL_FRAME = 25;
}

StackMapTableAttribute::StackMapTableAttribute(DataInput& in, i32 nameIndex, i32 length)
    : RawAttribute(in, nameIndex, length) {}

StackMapTableAttribute::StackMapTableAttribute(i32 nameIndex, const u8* bytes, i32 length)
    : RawAttribute(nameIndex, bytes, length) {}

void StackMapTableAttribute::readFrames(ZVector<StackMapFrame*>& frames, i32 thisClassIndex) const {
    classFileCheck(frames.size == 1, UNIT, LINE_ONLY_INITIAL_FRAME);
    ZVector<unsigned char> body(info, length);
    DataInput in(&body);
    i32 count = in.readUnsignedShort();
    for (i32 i = 0; i < count; i++) {
        // Fetched anew on each pass, so the first decoded frame builds on the initial one and the
        // next on that result.
        StackMapFrame* previous = frames[frames.size - 1];
        frames.add(new StackMapFrame(previous, in, thisClassIndex));
    }
}
