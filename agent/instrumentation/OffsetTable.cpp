/*
 * Keeps a method's position-dependent data correct when its bytecode moves. addBranchOperands
 * records where the relative branch operands sit, one instruction at a time; once the new layout
 * is known, fixBranchOffsets rewrites those operands through a map from old to new byte offsets.
 * The same kind of map moves local variable ranges, while shiftLocalVariables covers the simpler
 * case of code put in at offset 0. Broken preconditions end in assertionFailed, whereas a branch
 * that cannot be mapped or encoded is reported by a false return.
 */
#include "instrumentation/OffsetTable.h"

#include "classfile/CodeAttribute.h"
#include "classfile/LocalVariable.h"
#include "classfile/LocalVariableTableAttribute.h"
#include "classfile/LocalVariableTypeTableAttribute.h"
#include "foundation/Fatal.h"
#include "instrumentation/CodeWalk.h"

namespace {

const char* const kUnit = "OffsetTable.cpp";
// Numbers handed to assertionFailed beside kUnit; at() takes one from its caller, so the three
// getters fail with different ones.
constexpr i32 kLineInstructionOffset = 14;
constexpr i32 kLineOperandOffset = 15;
constexpr i32 kLineInstructionIndex = 27;
constexpr i32 kLineOperandIndex = 31;
constexpr i32 kLineShortIndex = 35;
constexpr i32 kLineCode = 44;
constexpr i32 kLineEntry = 72;
constexpr i32 kLineRange = 80;

// The cast through i16 extends the sign: the bytes FF FE read as -2, a backward branch.
i32 readS16(const u8* p) { return static_cast<i16>(static_cast<u16>((p[0] << 8) | p[1])); }

i32 readS32(const u8* p) {
    return static_cast<i32>((u32(p[0]) << 24) | (u32(p[1]) << 16) | (u32(p[2]) << 8) | u32(p[3]));
}

void writeS16(u8* p, i32 v) {
    p[0] = static_cast<u8>(v >> 8);
    p[1] = static_cast<u8>(v);
}

void writeS32(u8* p, i32 v) {
    const u32 u = static_cast<u32>(v);
    p[0] = static_cast<u8>(u >> 24);
    p[1] = static_cast<u8>(u >> 16);
    p[2] = static_cast<u8>(u >> 8);
    p[3] = static_cast<u8>(u);
}

LocalVariable* checkedEntry(ZVector<LocalVariable*>& entries, i32 i) {
    LocalVariable* entry = entries[i];
    if (entry == nullptr) assertionFailed("assertion failed: value is NULL", kUnit, kLineEntry);
    return entry;
}

}  // namespace

void OffsetTable::add(i32 instructionOffset, i32 operandOffset, bool isShort) {
    if (instructionOffset < 0) assertionFailed("assertion failed", kUnit, kLineInstructionOffset);
    if (operandOffset < 1) assertionFailed("assertion failed", kUnit, kLineOperandOffset);
    elements.add(Element{instructionOffset, operandOffset, isShort});
}

const OffsetTable::Element& OffsetTable::at(i32 i, i32 line) const {
    if (i >= elements.size) assertionFailed("assertion failed", kUnit, line);
    return elements[i];
}

i32 OffsetTable::getInstructionOffset(i32 i) const { return at(i, kLineInstructionIndex).instructionOffset; }

i32 OffsetTable::getOperandOffset(i32 i) const { return at(i, kLineOperandIndex).operandOffset; }

bool OffsetTable::isShort(i32 i) const { return at(i, kLineShortIndex).isShort; }

void addBranchOperands(OffsetTable& table, const u8* code, i32 pc, i32 length) {
    const i32 op = code[pc];
    // The range stops before 169 (ret), which names a local variable and has no branch offset.
    if ((op >= 153 && op <= 168) || op == 198 || op == 199) {  // if*, goto, jsr, ifnull, ifnonnull
        table.add(pc, pc + 1, true);
    } else if (op == 200 || op == 201) {  // goto_w, jsr_w
        table.add(pc, pc + 1, false);
    } else if (op == 170 || op == 171) {  // tableswitch: offsets; lookupswitch: match-offset pairs
        const i32 at = switchPaddingEnd(pc);
        table.add(pc, at, false);
        const i32 step = op == 170 ? 4 : 8;
        // A lookupswitch at pc 4 with two pairs is 28 bytes long: default offset at 8, pair count
        // at 12, matches at 16 and 24, so offsets are added at 20 and 28. In a tableswitch, low
        // and high fill 12 and 16, and the offsets follow from 20 without gaps.
        for (i32 k = at + 12; k < pc + length; k += step) table.add(pc, k, false);
    }
}

bool fixBranchOffsets(const OffsetTable& table, u8* code, const i32* offsetMap, i32 mapLength) {
    if (code == nullptr) assertionFailed("assertion failed: value is NULL", kUnit, kLineCode);
    for (i32 i = 0; i < table.size(); i++) {
        const i32 from = table.getInstructionOffset(i);
        u8* operand = code + table.getOperandOffset(i);
        const bool isShort = table.isShort(i);
        const i32 delta = isShort ? readS16(operand) : readS32(operand);
        // A target outside the old code (malformed input) cannot be mapped.
        const i64 target = static_cast<i64>(from) + delta;
        // Both from and target index offsetMap below, so both must be under mapLength.
        if (from >= mapLength || target < 0 || target >= mapLength) return false;
        // A goto at 10 with delta 20 leads to 30; if the map sends 10 to 14 and 30 to 40, the new
        // delta is 26.
        const i64 newDelta = static_cast<i64>(offsetMap[target]) - offsetMap[from];
        if (newDelta == delta) continue;
        if (isShort) {
            if (newDelta < -32768 || newDelta > 32767) return false;
            writeS16(operand, static_cast<i32>(newDelta));
        } else {
            writeS32(operand, static_cast<i32>(newDelta));
        }
    }
    return true;
}

void remapLocalVariables(ZVector<LocalVariable*>& entries, const i32* offsetMap, i32 oldLength, i32 newLength) {
    for (i32 i = 0; i < entries.size; i++) {
        LocalVariable* entry = checkedEntry(entries, i);
        const i32 start = entry->getStartPc();
        const i64 end = static_cast<i64>(start) + entry->getLength();
        if (start < 0 || start >= oldLength || end > oldLength) assertionFailed("assertion failed", kUnit, kLineRange);
        const i32 newStart = offsetMap[start];
        // The map has one entry per old byte, so the old end, one past the last, has none and must
        // be replaced by newLength.
        const i32 newEnd = end == oldLength ? newLength : offsetMap[end];
        entry->setStartPc(newStart);
        entry->setLength(newEnd - newStart);
    }
}

void remapLocalVariableTables(CodeAttribute* code, const i32* offsetMap, i32 oldLength, i32 newLength) {
    if (LocalVariableTableAttribute* t = code->getLocalVariableTable()) {
        remapLocalVariables(t->getEntries(), offsetMap, oldLength, newLength);
    }
    if (LocalVariableTypeTableAttribute* t = code->getLocalVariableTypeTable()) {
        remapLocalVariables(t->getEntries(), offsetMap, oldLength, newLength);
    }
}

void shiftLocalVariables(ZVector<LocalVariable*>& entries, i32 delta) {
    for (i32 i = 0; i < entries.size; i++) {
        LocalVariable* entry = checkedEntry(entries, i);
        // With delta 6, a range at 0 of length 20 becomes 0 with length 26, while one at 8 of
        // length 5 moves to 14 and keeps its length.
        if (entry->getStartPc() == 0) {
            entry->setLength(entry->getLength() + delta);
        } else {
            entry->setStartPc(entry->getStartPc() + delta);
        }
    }
}
