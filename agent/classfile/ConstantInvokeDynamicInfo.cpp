/*
 * Passes an invokedynamic entry through unchanged, as two unresolved indexes; write emits the tag,
 * which the constructor does not read.
 */
#include "classfile/ConstantInvokeDynamicInfo.h"

#include "classfile/ClassFileChecks.h"
#include "classfile/DataInput.h"
#include "classfile/DataOutput.h"

ConstantInvokeDynamicInfo::ConstantInvokeDynamicInfo(DataInput& in) : ConstantPoolInfo(CONSTANT_InvokeDynamic) {
    // The two reads must keep this order, which write repeats.
    bootstrapMethodAttrIndex = in.readUnsignedShort();
    nameAndTypeIndex = in.readUnsignedShort();
}

void ConstantInvokeDynamicInfo::write(DataOutput& out) const {
    out.writeByte(CONSTANT_InvokeDynamic);
    out.writeShort(bootstrapMethodAttrIndex);
    out.writeShort(nameAndTypeIndex);
}
