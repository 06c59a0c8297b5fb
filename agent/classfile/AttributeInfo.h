#pragma once

#include "classfile/ClassFileArena.h"
#include "classfile/ConstantPoolInfo.h"
#include "foundation/Types.h"
#include "foundation/ZString.h"
#include "foundation/ZVector.h"

class DataOutput;

// One attribute_info of a class, field, method or Code attribute. The
// length is the attribute_length of the file, stored rather than computed:
// every operation that changes a body adjusts it.
class AttributeInfo {
public:
    // Made in the class file's arena while it is read (see ClassFileArena).
    static void* operator new(size_t n) { return ClassFileArena::newObject(n); }
    static void operator delete(void* p) { ClassFileArena::deleteObject(p); }
    virtual void writeInfo(DataOutput& out) const = 0;
    virtual ~AttributeInfo();

    // u2 name index, u4 length, then the body.
    void write(DataOutput& out) const;

    i32 getNameIndex() const { return nameIndex; }
    i32 getLength() const { return length; }
    void setLength(i32 n);

    // The attribute's name, the text of the Utf8 entry at its name index.
    const ZString& getName(const ConstantPool& pool) const;
    bool hasName(const ConstantPool& pool, const ZString& name) const;

    // The first attribute of the list with that name, or null.
    static AttributeInfo* find(const ZVector<AttributeInfo*>& attributes, const ConstantPool& pool,
                               const ZString& name);

protected:
    AttributeInfo(i32 nameIndex, i32 length);

    i32 nameIndex;
    i32 length;
};
