/*
 * Keeps a method's exception table as plain constant pool indexes, so writing gives back the count
 * and the entries in the order read. Names are looked up only on request, in a pool the caller
 * passes in.
 */
#include "classfile/ExceptionsAttribute.h"

#include "classfile/ClassFileChecks.h"
#include "classfile/DataInput.h"
#include "classfile/DataOutput.h"

namespace {
constexpr const char* UNIT = "ExceptionsAttribute";
constexpr i32 LINE_POOL = 30;
constexpr i32 LINE_LIST = 31;
}

ExceptionsAttribute::ExceptionsAttribute(DataInput& in, i32 nameIndex, i32 length) : AttributeInfo(nameIndex, length) {
    // An unsigned 16-bit count, at most 65535; zero leaves the table empty.
    i32 count = in.readUnsignedShort();
    for (i32 i = 0; i < count; i++) {
        exceptionIndexTable.add(in.readUnsignedShort());
    }
}

void ExceptionsAttribute::writeInfo(DataOutput& out) const {
    out.writeShort(exceptionIndexTable.size);
    for (i32 i = 0; i < exceptionIndexTable.size; i++) {
        out.writeShort(exceptionIndexTable[i]);
    }
}

void ExceptionsAttribute::getExceptionClassNames(const ConstantPool* pool, ZVector<ZString>* list) const {
    classFileCheckNotNull(pool, UNIT, LINE_POOL);
    classFileCheckNotNull(list, UNIT, LINE_LIST);
    for (i32 i = 0; i < exceptionIndexTable.size; i++) {
        list->add(ConstantPoolInfo::classNameAt(*pool, exceptionIndexTable[i]));
    }
}
