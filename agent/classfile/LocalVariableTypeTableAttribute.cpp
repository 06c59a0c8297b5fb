#include "classfile/LocalVariableTypeTableAttribute.h"

LocalVariableTypeTableAttribute::LocalVariableTypeTableAttribute(DataInput& in, i32 nameIndex, i32 length) : AttributeInfo(nameIndex, length), block(nullptr), blockCount(0) {
    block = LocalVariable::readEntries(in, entries, &blockCount);
}

LocalVariableTypeTableAttribute::~LocalVariableTypeTableAttribute() {
    LocalVariable::freeEntries(entries, block, blockCount);
}

void LocalVariableTypeTableAttribute::writeInfo(DataOutput& out) const {
    LocalVariable::writeEntries(out, entries);
}
