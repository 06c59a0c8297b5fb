/*
 * Reads and writes the two-byte body of the attribute; the name index and length come from the
 * caller and go to the base.
 */
#include "classfile/ConstantValueAttribute.h"

#include "classfile/ClassFileChecks.h"
#include "classfile/DataInput.h"
#include "classfile/DataOutput.h"

namespace {
constexpr const char* UNIT = "ConstantValueAttribute";
constexpr i32 LINE_CONSTANT_INDEX = 15;
}

ConstantValueAttribute::ConstantValueAttribute(DataInput& in, i32 nameIndex, i32 length)
    : AttributeInfo(nameIndex, length), constantValueIndex(in.readUnsignedShort()) {
    // 0 is the pool's null element, so it cannot name a constant.
    classFileCheck(constantValueIndex > 0, UNIT, LINE_CONSTANT_INDEX);
}

void ConstantValueAttribute::writeInfo(DataOutput& out) const {
    out.writeShort(constantValueIndex);
}
