/*
 * Reads or creates an integer constant and writes it as tag and value; the reading constructor
 * expects the tag to be consumed already.
 */
#include "classfile/ConstantIntInfo.h"

#include "classfile/ClassFileChecks.h"
#include "classfile/DataInput.h"
#include "classfile/DataOutput.h"

ConstantIntInfo::ConstantIntInfo(DataInput& in) : ConstantPoolInfo(CONSTANT_Integer), value(in.readInt()) {}

ConstantIntInfo::ConstantIntInfo(i32 value) : ConstantPoolInfo(CONSTANT_Integer), value(value) {}

void ConstantIntInfo::write(DataOutput& out) const {
    out.writeByte(CONSTANT_Integer);
    out.writeInt(value);
}
