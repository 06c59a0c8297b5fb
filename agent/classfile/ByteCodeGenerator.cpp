/*
 * Emits bytecode into a growing byte array, choosing the shortest encoding for each load, store
 * and constant. A forward branch is written with an empty operand and its offset is stacked;
 * resolveBranch later takes the newest one and fills in the distance, so branches nest like
 * brackets. The result can be copied or installed only when that stack is empty.
 */
#include "classfile/ByteCodeGenerator.h"

#include "classfile/ClassFileChecks.h"
#include "classfile/CodeAttribute.h"
#include "foundation/Fatal.h"
#include "foundation/ZString.h"

namespace {
constexpr const char* UNIT = "ByteCodeGenerator";
constexpr i32 LINE_SLOT = 31;
constexpr i32 LINE_INDEX = 45;
constexpr i32 LINE_BRANCH_TOO_LONG = 71;
constexpr i32 LINE_COPY_NULL = 84;
constexpr i32 LINE_COPY_PENDING = 85;
constexpr i32 LINE_INSTALL_NULL = 91;
constexpr i32 LINE_INSTALL_PENDING = 92;

constexpr i32 OP_LDC = 18;
constexpr i32 OP_LDC_W = 19;
constexpr i32 OP_WIDE = 196;
constexpr i32 MAX_BRANCH_DISTANCE = 32767;
}

void ByteCodeGenerator::loadOrStore(i32 opcode, i32 shortForm, i32 slot) {
    classFileCheck(slot >= 0 && slot <= 65535, UNIT, LINE_SLOT);
    // For iload (21, short form 26), slot 2 gives the byte 28, slot 5 gives 21 5, and slot 300
    // gives 196 21 1 44.
    if (slot <= 3) {
        code.add(static_cast<u8>(shortForm + slot));
    } else if (slot < 256) {
        code.add(static_cast<u8>(opcode));
        code.add(static_cast<u8>(slot));
    } else {
        code.add(OP_WIDE);
        code.add(static_cast<u8>(opcode));
        code.add(static_cast<u8>(slot >> 8));
        code.add(static_cast<u8>(slot));
    }
}

void ByteCodeGenerator::ldc(i32 index) {
    classFileCheck(index >= 1 && index <= 65535, UNIT, LINE_INDEX);
    // Index 255 gives 18 255, and index 256 gives 19 1 0.
    if (index < 256) {
        code.add(OP_LDC);
        code.add(static_cast<u8>(index));
    } else {
        code.add(OP_LDC_W);
        code.add(static_cast<u8>(index >> 8));
        code.add(static_cast<u8>(index));
    }
}

void ByteCodeGenerator::branch(i32 opcode) {
    // The offset is taken before the opcode is added, because the JVM counts branch distances from
    // the opcode itself.
    pendingBranches.add(code.size);
    code.add(static_cast<u8>(opcode));
    code.add(0);
    code.add(0);
}

void ByteCodeGenerator::resolveBranch() {
    i32 p = pendingBranches.pop();
    i32 d = code.size - p;
    if (d > MAX_BRANCH_DISTANCE) {
        // A 16-bit branch operand would turn negative and jump backwards.
        ZString message("branch distance too long: ");
        message.append(d);
        fatalError(message, UNIT, LINE_BRANCH_TOO_LONG);
    }
    // The operand is big-endian: a branch at offset 10 resolved at offset 310 has distance 300,
    // stored as 1 and 44.
    code[p + 1] = static_cast<u8>(d / 256);
    code[p + 2] = static_cast<u8>(d);
    branchTargets.add(code.size);
}

void ByteCodeGenerator::copyTo(u8* buffer) const {
    classFileCheckNotNull(buffer, UNIT, LINE_COPY_NULL);
    // A pending branch still has a zero operand and would jump to itself.
    classFileCheck(pendingBranches.size == 0, UNIT, LINE_COPY_PENDING);
    for (i32 i = 0; i < code.size; i++) {
        buffer[i] = code.data[i];
    }
}

void ByteCodeGenerator::installInto(CodeAttribute* codeAttribute) const {
    classFileCheckNotNull(codeAttribute, UNIT, LINE_INSTALL_NULL);
    classFileCheck(pendingBranches.size == 0, UNIT, LINE_INSTALL_PENDING);
    codeAttribute->setCode(code.data, code.size);
}
