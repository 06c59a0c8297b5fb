#pragma once

#include "classfile/ConstantPoolInfo.h"

class AttributeInfo;
class DataInput;

// Reads one attribute and picks its class by the attribute's name.
class AttributeInfoReader {
public:
    // u2 name index, u4 length, then the body of the class for that name.
    // The attribute belongs to the caller.
    static AttributeInfo* read(DataInput& in, ConstantPool* pool);

    // u2 count, then that many attributes appended to `attributes`. When
    // reading fails part-way, the attributes read so far are deleted.
    static void readList(DataInput& in, ConstantPool* pool, ZVector<AttributeInfo*>& attributes);
};
