#pragma once

#include "foundation/Types.h"
#include "foundation/ZVector.h"

class CodeAttribute;
class LocalVariable;

// The branch operands of a method's old code, collected while the code is
// scanned, so that they can be rewritten once the new offsets are known.
class OffsetTable {
public:
    struct Element {
        i32 instructionOffset;  // the branch instruction: base of its relative offset
        i32 operandOffset;      // where the operand bytes are in the code being fixed
        bool isShort;           // signed 16 bits (if*, goto, jsr), else signed 32 bits
    };

    OffsetTable() = default;
    OffsetTable(const OffsetTable&) = delete;
    OffsetTable& operator=(const OffsetTable&) = delete;

    // instructionOffset >= 0 and operandOffset >= 1, else fatal.
    void add(i32 instructionOffset, i32 operandOffset, bool isShort);
    i32 size() const { return elements.size; }
    // i must be below size(): fatal otherwise.
    i32 getInstructionOffset(i32 i) const;
    i32 getOperandOffset(i32 i) const;
    bool isShort(i32 i) const;

private:
    const Element& at(i32 i, i32 line) const;

    ZVector<Element> elements;
};

// Adds the branch operands of the instruction at pc, of the given length:
// if*, goto, jsr, ifnull and ifnonnull (16 bits), goto_w, jsr_w and every
// offset of a switch (32 bits); nothing for any other instruction.
void addBranchOperands(OffsetTable& table, const u8* code, i32 pc, i32 length);

// Rewrites every operand of the table through the old-to-new offset map
// (mapLength entries, one per byte of the old code). False when a 16-bit
// operand no longer reaches its target, or when a branch leads outside the
// old code; operands fixed before stay fixed (the caller drops the code).
bool fixBranchOffsets(const OffsetTable& table, u8* code, const i32* offsetMap, i32 mapLength);

// Moves LocalVariableTable / LocalVariableTypeTable ranges through the
// offset map; a range that ends at the old end ends at the new end. A
// range outside the old code is fatal.
void remapLocalVariables(ZVector<LocalVariable*>& entries, const i32* offsetMap, i32 oldLength, i32 newLength);
// The same for both tables of the code, where it has them.
void remapLocalVariableTables(CodeAttribute* code, const i32* offsetMap, i32 oldLength, i32 newLength);

// After a prologue of delta bytes at offset 0: ranges from 0 grow by delta
// (the variable stays live across the prologue), the others move by delta.
void shiftLocalVariables(ZVector<LocalVariable*>& entries, i32 delta);
