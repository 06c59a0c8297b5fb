/*
 * Pairs a member's name with its descriptor by holding two Utf8 indices. Either constructor checks
 * that both are positive, write emits them in the order they were read, and the text is looked up
 * only on request, in the pool the caller passes.
 */
#include "classfile/ConstantNameAndTypeInfo.h"

#include "classfile/ClassFileChecks.h"
#include "classfile/DataInput.h"
#include "classfile/DataOutput.h"

namespace {
constexpr const char* UNIT = "ConstantNameAndTypeInfo";
constexpr i32 LINE_READ_NAME_INDEX = 21;
constexpr i32 LINE_READ_DESCRIPTOR_INDEX = 22;
constexpr i32 LINE_NEW_NAME_INDEX = 28;
constexpr i32 LINE_NEW_DESCRIPTOR_INDEX = 29;
constexpr i32 LINE_EQUALS_NAME_INDEX = 39;
constexpr i32 LINE_EQUALS_DESCRIPTOR_INDEX = 40;
}

ConstantNameAndTypeInfo::ConstantNameAndTypeInfo(DataInput& in) : ConstantPoolInfo(CONSTANT_NameAndType) {
    nameIndex = in.readUnsignedShort();
    descriptorIndex = in.readUnsignedShort();
    // Checked once both shorts are consumed, each with its own constant, so a failure tells which
    // index was bad and that it came from input.
    classFileCheck(nameIndex > 0, UNIT, LINE_READ_NAME_INDEX);
    classFileCheck(descriptorIndex > 0, UNIT, LINE_READ_DESCRIPTOR_INDEX);
}

ConstantNameAndTypeInfo::ConstantNameAndTypeInfo(i32 nameIndex, i32 descriptorIndex)
    : ConstantPoolInfo(CONSTANT_NameAndType), nameIndex(nameIndex), descriptorIndex(descriptorIndex) {
    classFileCheck(nameIndex > 0, UNIT, LINE_NEW_NAME_INDEX);
    classFileCheck(descriptorIndex > 0, UNIT, LINE_NEW_DESCRIPTOR_INDEX);
}

void ConstantNameAndTypeInfo::write(DataOutput& out) const {
    out.writeByte(CONSTANT_NameAndType);
    out.writeShort(nameIndex);
    out.writeShort(descriptorIndex);
}

// The parameters hide the fields, hence this-> below. Only indices are compared, so the same text
// held in two Utf8 entries does not match.
bool ConstantNameAndTypeInfo::equals(i32 nameIndex, i32 descriptorIndex) const {
    classFileCheck(nameIndex >= 1, UNIT, LINE_EQUALS_NAME_INDEX);
    classFileCheck(descriptorIndex >= 1, UNIT, LINE_EQUALS_DESCRIPTOR_INDEX);
    return this->nameIndex == nameIndex && this->descriptorIndex == descriptorIndex;
}

// The pool must be the one these indices refer to; utf8At checks that the entry exists and is a
// Utf8.
const ZString& ConstantNameAndTypeInfo::getName(const ConstantPool& pool) const {
    return utf8At(pool, nameIndex);
}

const ZString& ConstantNameAndTypeInfo::getDescriptor(const ConstantPool& pool) const {
    return utf8At(pool, descriptorIndex);
}
