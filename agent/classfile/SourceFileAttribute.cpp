/*
 * Reads and writes a single u2 pool index, and resolves it to text only when getValue is given the
 * pool.
 */
#include "classfile/SourceFileAttribute.h"

#include "classfile/DataInput.h"
#include "classfile/DataOutput.h"

SourceFileAttribute::SourceFileAttribute(DataInput& in, i32 nameIndex, i32 length)
    : AttributeInfo(nameIndex, length), sourceFileIndex(in.readUnsignedShort()) {}

void SourceFileAttribute::writeInfo(DataOutput& out) const {
    out.writeShort(sourceFileIndex);
}

const ZString& SourceFileAttribute::getValue(const ConstantPool& pool) const {
    return ConstantPoolInfo::utf8At(pool, sourceFileIndex);
}
