#include "classfile/LocalVariableTableAttribute.h"

LocalVariableTableAttribute::LocalVariableTableAttribute(DataInput& in, i32 nameIndex, i32 length) : AttributeInfo(nameIndex, length), block(nullptr), blockCount(0) {
    block = LocalVariable::readEntries(in, entries, &blockCount);
}

LocalVariableTableAttribute::~LocalVariableTableAttribute() {
    LocalVariable::freeEntries(entries, block, blockCount);
}

void LocalVariableTableAttribute::writeInfo(DataOutput& out) const {
    LocalVariable::writeEntries(out, entries);
}
