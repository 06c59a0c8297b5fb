/*
 * Carries a float constant as raw bits from input to output, so no NaN pattern is altered; write
 * adds the tag that the constructor does not read.
 */
#include "classfile/ConstantFloatInfo.h"

#include "classfile/ClassFileChecks.h"
#include "classfile/DataInput.h"
#include "classfile/DataOutput.h"

ConstantFloatInfo::ConstantFloatInfo(DataInput& in)
    : ConstantPoolInfo(CONSTANT_Float), bits(static_cast<u32>(in.readInt())) {}

void ConstantFloatInfo::write(DataOutput& out) const {
    out.writeByte(CONSTANT_Float);
    out.writeInt(static_cast<i32>(bits));
}
