/*
 * Holds the entries of a variable table between reading and writing, and leaves the format to
 * LocalVariable. The block and its count are kept for the destructor.
 */
#include "classfile/LocalVariableListAttribute.h"

LocalVariableListAttribute::LocalVariableListAttribute(DataInput& in, i32 nameIndex, i32 length)
    : AttributeInfo(nameIndex, length), block(nullptr), blockCount(0) {
    block = LocalVariable::readEntries(in, entries, &blockCount);
}

LocalVariableListAttribute::~LocalVariableListAttribute() {
    LocalVariable::freeEntries(entries, block, blockCount);
}

void LocalVariableListAttribute::writeInfo(DataOutput& out) const {
    LocalVariable::writeEntries(out, entries);
}
