/*
 * Reads or creates a long constant and writes it as tag and eight-byte value; the reading
 * constructor starts after the tag.
 */
#include "classfile/ConstantLongInfo.h"

#include "classfile/ClassFileChecks.h"
#include "classfile/DataInput.h"
#include "classfile/DataOutput.h"

ConstantLongInfo::ConstantLongInfo(DataInput& in) : ConstantPoolInfo(CONSTANT_Long), value(in.readLong()) {}

ConstantLongInfo::ConstantLongInfo(i64 value) : ConstantPoolInfo(CONSTANT_Long), value(value) {}

void ConstantLongInfo::write(DataOutput& out) const {
    out.writeByte(CONSTANT_Long);
    out.writeLong(value);
}
