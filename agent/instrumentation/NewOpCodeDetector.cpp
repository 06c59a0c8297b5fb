/*
 * Walks a method's bytecode one instruction at a time and condenses what it finds into a single
 * result. Two flags gather the findings and are weighed only after the last instruction, so the
 * special pattern outranks ordinary allocations wherever it occurs.
 */
#include "instrumentation/NewOpCodeDetector.h"

#include "foundation/Fatal.h"
#include "instrumentation/CodeWalk.h"

namespace {

const char* const kUnit = "NewOpCodeDetector.cpp";
constexpr i32 kLineNullCode = 18;
constexpr i32 kLineWrongOpcode = 77;

constexpr i32 OP_SWAP = 95;
constexpr i32 OP_IFNE = 154;
constexpr i32 OP_NEW = 187;
constexpr i32 OP_NEWARRAY = 188;
constexpr i32 OP_ANEWARRAY = 189;
constexpr i32 OP_MULTIANEWARRAY = 197;

}  // namespace

i32 NewOpCodeDetector::detect(const u8* code, i32 length) {
    if (code == nullptr) assertionFailed("assertion failed: value is NULL", kUnit, kLineNullCode);
    if (length < 1) return NO_ALLOCATION;
    bool allocates = false;
    bool swapPattern = false;
    for (i32 pc = 0; pc < length; pc += instructionLengthAt(code, length, pc, kUnit, kLineWrongOpcode)) {
        const i32 opcode = code[pc];
        if (opcode == OP_NEW) {
            // Every form gets its callback at the <init> call.
            allocates = true;
            // The new instruction is three bytes long, an opcode and a two-byte class index, and
            // swap is one: for a new at 10 the bytes tested are 13 and 14.
            if (opcodeAt(code, length, pc + 3) == OP_SWAP && opcodeAt(code, length, pc + 4) == OP_IFNE) {
                swapPattern = true;
            }
        } else if (opcode == OP_NEWARRAY || opcode == OP_ANEWARRAY || opcode == OP_MULTIANEWARRAY) {
            allocates = true;
        }
    }
    if (swapPattern) return OBFUSCATED_KNOWN;
    return allocates ? ALLOCATES : NO_ALLOCATION;
}
