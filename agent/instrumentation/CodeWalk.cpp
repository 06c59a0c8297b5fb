/*
 * Computes the step from one bytecode instruction to the next and checks that the instruction ends
 * inside the code, reporting failures under the caller's unit and line; pc itself must already be
 * a valid index.
 */
#include "instrumentation/CodeWalk.h"

#include "classfile/InstructionLengths.h"
#include "foundation/Fatal.h"
#include "foundation/ZString.h"

namespace {
constexpr i32 OP_IINC = 132;
constexpr i32 OP_TABLESWITCH = 170;
constexpr i32 OP_LOOKUPSWITCH = 171;
constexpr i32 OP_WIDE = 196;
}  // namespace

void requireCodeBytes(i32 pc, i64 need, i32 length, const char* unit, i32 line) {
    if (static_cast<i64>(pc) + need > length) {
        ZString message("truncated instruction at ");
        message.append(pc);
        fatalError(message, unit, line);
    }
}

i32 instructionLengthAt(const u8* code, i32 length, i32 pc, const char* unit, i32 line) {
    const i32 opcode = code[pc];
    i64 n;
    if (opcode == OP_TABLESWITCH || opcode == OP_LOOKUPSWITCH) {
        const i32 p = switchPaddingEnd(pc);
        requireCodeBytes(p, opcode == OP_TABLESWITCH ? 12 : 8, length, unit, line);
        if (opcode == OP_TABLESWITCH) {
            // The 64-bit arithmetic keeps extreme bounds from overflowing. With pc 5, low 1 and
            // high 3, p is 8, count is 3 and n is 3 + 12 + 12 = 27.
            const i64 count = static_cast<i64>(codeS4(code, p + 8)) - codeS4(code, p + 4) + 1;
            n = p - pc + 12 + (count > 0 ? 4 * count : 0);
        } else {
            const i64 pairs = codeS4(code, p + 4);
            n = p - pc + 8 + (pairs > 0 ? 8 * pairs : 0);
        }
    } else if (opcode == OP_WIDE) {
        // Wide iinc carries a two-byte index and a two-byte constant. If wide is the last byte,
        // opcodeAt gives -1, n becomes 4 and the final check fails.
        n = opcodeAt(code, length, pc + 1) == OP_IINC ? 6 : 4;
    } else {
        n = instructionLengths[opcode];
        if (n < 1) {
            ZString message("Wrong instruction opcode found: ");
            message.append(opcode);
            fatalError(message, unit, line);
        }
    }
    requireCodeBytes(pc, n, length, unit, line);
    return static_cast<i32>(n);
}
