/*
 * Steps through bytecode one whole instruction at a time, so that an operand byte is not mistaken
 * for a switch opcode: the 170 inside a bipush of -86 is skipped with its instruction.
 */
#include "classfile/SwitchDetector.h"

#include "classfile/ClassFileChecks.h"
#include "classfile/InstructionLengths.h"
#include "foundation/Fatal.h"
#include "foundation/ZString.h"

namespace {
constexpr const char* UNIT = "SwitchDetector";
constexpr i32 LINE_NULL = 21;
constexpr i32 LINE_OFFSET = 22;
constexpr i32 LINE_WIDE_TRUNCATED = 30;
constexpr i32 LINE_WRONG_OPCODE = 36;

constexpr i32 OP_IINC = 132;
constexpr i32 OP_TABLESWITCH = 170;
constexpr i32 OP_LOOKUPSWITCH = 171;
constexpr i32 OP_WIDE = 196;
}

bool containsSwitch(const u8* code, i32 length) {
    i32 offset = 0;
    while (offset < length) {
        // Checked inside the loop, so a null code with length 0 simply gives false.
        classFileCheckNotNull(code, UNIT, LINE_NULL);
        classFileCheck(offset >= 0, UNIT, LINE_OFFSET);
        i32 opcode = code[offset];
        if (opcode == OP_TABLESWITCH || opcode == OP_LOOKUPSWITCH) {
            return true;
        }
        if (opcode == OP_WIDE) {
            // The modified opcode must lie inside the code.
            classFileCheck(offset + 1 < length, UNIT, LINE_WIDE_TRUNCATED);
            // wide iinc has a u2 index and a u2 constant, 6 bytes in all; the other wide forms
            // have only the index, 4 bytes.
            offset += code[offset + 1] == OP_IINC ? 6 : 4;
            continue;
        }
        i32 n = instructionLengths[opcode];
        // Without this stop, a length of 0 would keep the walk at the same offset forever.
        if (n < 1) {
            ZString message("Wrong instruction opcode found: ");
            message.append(opcode);
            fatalError(message, UNIT, LINE_WRONG_OPCODE);
        }
        offset += n;
    }
    return false;
}
