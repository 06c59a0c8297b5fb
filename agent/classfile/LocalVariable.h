#pragma once

#include "classfile/ClassFileArena.h"
#include "classfile/ConstantPoolInfo.h"

class DataInput;
class DataOutput;

// One entry of a LocalVariableTable or LocalVariableTypeTable (there the
// descriptor index is the signature index).
class LocalVariable {
public:
    explicit LocalVariable(DataInput& in);

    // The block of a table read with its class lies in the class's arena.
    static void* operator new[](size_t n) { return ClassFileArena::newObject(n); }
    static void operator delete[](void* p) { ClassFileArena::deleteObject(p); }

    void write(DataOutput& out) const;

    i32 getStartPc() const { return startPc; }
    void setStartPc(i32 v);
    i32 getLength() const { return length; }
    void setLength(i32 v);
    i32 getNameIndex() const { return nameIndex; }
    i32 getDescriptorIndex() const { return descriptorIndex; }
    i32 getIndex() const { return index; }
    const ZString& getName(const ConstantPool& pool) const;

    // A table body: u2 count and the entries, which are allocated together
    // in the returned block (delete[] it with freeEntries).
    static LocalVariable* readEntries(DataInput& in, ZVector<LocalVariable*>& entries, i32* blockCount);
    static void writeEntries(DataOutput& out, const ZVector<LocalVariable*>& entries);
    // Deletes the entries that are not in the block, then the block.
    static void freeEntries(ZVector<LocalVariable*>& entries, LocalVariable* block, i32 blockCount);

private:
    LocalVariable() = default;
    void readFrom(DataInput& in);

    i32 startPc;
    i32 length;
    i32 nameIndex;
    i32 descriptorIndex;
    i32 index;
};
