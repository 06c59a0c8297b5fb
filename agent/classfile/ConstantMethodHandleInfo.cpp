/*
 * Reads and writes the body of a method handle entry; the tag is already consumed when the
 * constructor runs, but write puts it out again.
 */
#include "classfile/ConstantMethodHandleInfo.h"

#include "classfile/ClassFileChecks.h"
#include "classfile/DataInput.h"
#include "classfile/DataOutput.h"

namespace {
constexpr const char* UNIT = "ConstantMethodHandleInfo";
constexpr i32 LINE_READ_KIND = 18;
}

ConstantMethodHandleInfo::ConstantMethodHandleInfo(DataInput& in) : ConstantPoolInfo(CONSTANT_MethodHandle) {
    referenceKind = in.readUnsignedByte();
    // Checked before the index is read: 1 and 9 pass, 0 and 10 fail.
    classFileCheck(referenceKind >= 1 && referenceKind <= 9, UNIT, LINE_READ_KIND);
    referenceIndex = in.readUnsignedShort();
}

void ConstantMethodHandleInfo::write(DataOutput& out) const {
    out.writeByte(CONSTANT_MethodHandle);
    out.writeByte(referenceKind);
    out.writeShort(referenceIndex);
}
