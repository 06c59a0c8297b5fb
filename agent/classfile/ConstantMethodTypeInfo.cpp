/*
 * Carries a descriptor index from input to output unchanged; the constructor reads the body after
 * the tag, and write emits both.
 */
#include "classfile/ConstantMethodTypeInfo.h"

#include "classfile/ClassFileChecks.h"
#include "classfile/DataInput.h"
#include "classfile/DataOutput.h"

ConstantMethodTypeInfo::ConstantMethodTypeInfo(DataInput& in)
    : ConstantPoolInfo(CONSTANT_MethodType), descriptorIndex(in.readUnsignedShort()) {}

void ConstantMethodTypeInfo::write(DataOutput& out) const {
    out.writeByte(CONSTANT_MethodType);
    out.writeShort(descriptorIndex);
}
