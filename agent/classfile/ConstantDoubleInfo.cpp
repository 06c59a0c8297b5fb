/*
 * Carries a double constant as raw bits from input to output, without floating-point conversion,
 * so NaN patterns survive; only write handles the tag byte.
 */
#include "classfile/ConstantDoubleInfo.h"

#include "classfile/ClassFileChecks.h"
#include "classfile/DataInput.h"
#include "classfile/DataOutput.h"

ConstantDoubleInfo::ConstantDoubleInfo(DataInput& in)
    : ConstantPoolInfo(CONSTANT_Double), bits(static_cast<u64>(in.readLong())) {}

void ConstantDoubleInfo::write(DataOutput& out) const {
    out.writeByte(CONSTANT_Double);
    out.writeLong(static_cast<i64>(bits));
}
