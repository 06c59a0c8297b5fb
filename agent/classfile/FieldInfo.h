#pragma once

#include "classfile/ClassFileArena.h"
#include "classfile/ConstantPoolInfo.h"

class AttributeInfo;
class DataInput;
class DataOutput;

// One field_info: read and written back unchanged.
class FieldInfo {
public:
    // Made in the class file's arena while it is read (see ClassFileArena).
    static void* operator new(size_t n) { return ClassFileArena::newObject(n); }
    static void operator delete(void* p) { ClassFileArena::deleteObject(p); }
    FieldInfo(DataInput& in, ConstantPool* pool);
    ~FieldInfo();

    void write(DataOutput& out) const;

    i32 getAccessFlags() const { return accessFlags; }
    i32 getNameIndex() const { return nameIndex; }
    i32 getDescriptorIndex() const { return descriptorIndex; }
    ZVector<AttributeInfo*>& getAttributes() { return attributes; }

private:
    i32 nameIndex;
    i32 descriptorIndex;
    ZVector<AttributeInfo*> attributes;
    i32 accessFlags;
};
