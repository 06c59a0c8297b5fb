#pragma once

#include "foundation/Types.h"
#include "foundation/ZVector.h"

class CodeAttribute;

// Builds the bytecode that the instrumentation inserts: a growing byte
// array with the shortest encodings of local-variable loads and stores and
// of constant loads, and forward branches whose 16-bit distance is filled
// in later. The offsets that resolved branches jump to are recorded: they
// are where the inserted code needs stack-map frames.
class ByteCodeGenerator {
public:
    ByteCodeGenerator() = default;
    ByteCodeGenerator(const ByteCodeGenerator&) = delete;
    ByteCodeGenerator& operator=(const ByteCodeGenerator&) = delete;

    void iload(i32 slot) { loadOrStore(21, 26, slot); }
    void lload(i32 slot) { loadOrStore(22, 30, slot); }
    void fload(i32 slot) { loadOrStore(23, 34, slot); }
    void dload(i32 slot) { loadOrStore(24, 38, slot); }
    void aload(i32 slot) { loadOrStore(25, 42, slot); }
    void istore(i32 slot) { loadOrStore(54, 59, slot); }
    void lstore(i32 slot) { loadOrStore(55, 63, slot); }
    void fstore(i32 slot) { loadOrStore(56, 67, slot); }
    void dstore(i32 slot) { loadOrStore(57, 71, slot); }
    void astore(i32 slot) { loadOrStore(58, 75, slot); }

    // ldc for a constant-pool index below 256, else ldc_w.
    void ldc(i32 index);

    // A forward branch with opcode `opcode` and a 16-bit operand to be filled
    // in by resolveBranch: its offset is pushed onto the pending branches.
    void branch(i32 opcode);
    // The most recent pending branch jumps to the current end of the code,
    // which becomes a branch target. A distance above 32767 is fatal.
    void resolveBranch();

    // Copies the code into buffer, which must hold getSize() bytes; no
    // branch may be pending.
    void copyTo(u8* buffer) const;
    // The code becomes the body of the Code attribute; no branch may be
    // pending.
    void installInto(CodeAttribute* codeAttribute) const;

    i32 getSize() const { return code.size; }
    const ZVector<int>& getBranchTargets() const { return branchTargets; }

    // The bytes emitted so far; the instrumentation appends to them directly.
    ZVector<unsigned char> code;
    ZVector<int> pendingBranches;
    ZVector<int> branchTargets;

private:
    // The one-byte form for slots 0..3, the opcode and a u1 slot below 256,
    // wide, the opcode and a u2 slot from 256 on.
    void loadOrStore(i32 opcode, i32 shortForm, i32 slot);
};
