#pragma once

#include "classfile/AttributeInfo.h"
#include "classfile/ClassFileArena.h"

class DataInput;

// LineNumberTable: (start_pc, line_number) pairs of a Code attribute.
class LineNumberTableAttribute : public AttributeInfo {
public:
    struct LineNumber {
        i32 startPc;
        i32 lineNumber;
        // The block of a table read with its class lies in the class's arena.
        static void* operator new[](size_t n) { return ClassFileArena::newObject(n); }
        static void operator delete[](void* p) { ClassFileArena::deleteObject(p); }
    };

    LineNumberTableAttribute(DataInput& in, i32 nameIndex, i32 length);
    ~LineNumberTableAttribute() override;
    void writeInfo(DataOutput& out) const override;

    const ZVector<LineNumber*>& getLineNumbers() const { return lineNumbers; }

    // Every entry after pc 0 moves by delta, wherever the code was inserted.
    void shiftOffsets(i32 delta);
    // After delta bytes were inserted at offset `from`: the entries after
    // pc 0 that start at or after `from` move by delta; the lines of the
    // code before the insertion point stay where they are.
    void shiftOffsets(i32 delta, i32 from);
    // Every entry after pc 0 moves to map[startPc] (old to new offsets).
    void remapOffsets(const i32* map);
    // The line of the entry before the first one that starts after pc.
    i32 getLineNumber(i32 pc) const;

private:
    void freeAll();

    ZVector<LineNumber*> lineNumbers;
    // The entries read from the file, allocated together.
    LineNumber* block;
    i32 blockCount;
};
