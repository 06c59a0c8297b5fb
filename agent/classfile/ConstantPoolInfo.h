#pragma once

#include "foundation/Types.h"
#include "foundation/ZString.h"
#include "foundation/ZVector.h"

class ClassFileArena;
class ConstantPoolInfo;
class DataInput;
class DataOutput;

// The constant pool: element 0 is null, every entry sits at its class-file
// index, and the element after a Long or Double entry is null.
using ConstantPool = ZVector<ConstantPoolInfo*>;

// The constant-pool tags the model understands.
enum ConstantPoolTag : u32 {
    CONSTANT_Utf8 = 1,
    CONSTANT_Integer = 3,
    CONSTANT_Float = 4,
    CONSTANT_Long = 5,
    CONSTANT_Double = 6,
    CONSTANT_Class = 7,
    CONSTANT_String = 8,
    CONSTANT_Fieldref = 9,
    CONSTANT_Methodref = 10,
    CONSTANT_InterfaceMethodref = 11,
    CONSTANT_NameAndType = 12,
    CONSTANT_MethodHandle = 15,
    CONSTANT_MethodType = 16,
    CONSTANT_InvokeDynamic = 18,
};

// One cp_info entry. Entries are owned by their pool.
class ConstantPoolInfo {
public:
    virtual ~ConstantPoolInfo();
    // u1 tag, then the entry's body.
    virtual void write(DataOutput& out) const = 0;

    u32 getTag() const { return tag; }

    // Reads u1 tag and the entry that follows. An unknown tag is logged as
    // "Unknown Constant Pool Info tag: <tag>" and gives null.
    static ConstantPoolInfo* read(DataInput& in);
    // The same, with the entry made in the arena (the arena's owner destroys
    // it in place instead of deleting it).
    static ConstantPoolInfo* read(DataInput& in, ClassFileArena* arena);

    // The entry at index, which must exist and carry the tag.
    static ConstantPoolInfo* entryAt(const ConstantPool& pool, i32 index, u32 tag);
    // The text of the Utf8 entry at index.
    static const ZString& utf8At(const ConstantPool& pool, i32 index);
    // The name text of the Class entry at index.
    static const ZString& classNameAt(const ConstantPool& pool, i32 index);

    u32 tag;
    // Made in a class file's arena (destroyed in place with it).
    bool inArena = false;

protected:
    explicit ConstantPoolInfo(u32 tag) : tag(tag) {}
};
