/*
 * Builds the bytecode that the rewrite places at method entry and around single instructions.
 * Fixed-length emitters fill a Sequence, and copyTo compares its size with the length constant
 * before a byte reaches the caller's buffer; the receiver copy, whose length varies, writes
 * directly and checks at its end. The pieces share two locals: the entry prologue stores the long
 * that exit and line callbacks load, and a prologue sets the int that an allocation call loads and
 * replaces. A prologue must therefore run before those calls. Two dispatchers choose the emitter
 * by site type.
 */
#include "instrumentation/TracingSequences.h"

#include "classfile/MethodInfo.h"
#include "foundation/Fatal.h"
#include "foundation/ZVector.h"
#include "foundation/ZString.h"

namespace {

const char* const kUnit = "TracingSequences.cpp";
constexpr i32 kLineNoTracingLocal = 31;
constexpr i32 kLineBadRefs = 38;
constexpr i32 kLineLength = 52;
constexpr i32 kLineUnexpectedType = 60;
constexpr i32 kLineIllegalType = 70;

constexpr u8 OP_NOP = 0;
constexpr u8 OP_ICONST_M1 = 2;
constexpr u8 OP_SIPUSH = 17;
constexpr u8 OP_LDC_W = 19;
constexpr u8 OP_LDC2_W = 20;
constexpr u8 OP_ILOAD = 21;
constexpr u8 OP_LLOAD = 22;
constexpr u8 OP_ISTORE = 54;
constexpr u8 OP_LSTORE = 55;
constexpr u8 OP_FSTORE = 56;
constexpr u8 OP_DSTORE = 57;
constexpr u8 OP_ASTORE = 58;
constexpr u8 OP_DUP = 89;
constexpr u8 OP_INVOKESTATIC = 184;
constexpr u8 OP_WIDE = 196;

// A sequence being built: at most 24 bytes.
struct Sequence {
    u8 bytes[32];
    i32 size = 0;

    void op(u8 b) { bytes[size++] = b; }
    // Operands go high byte first, as bytecode expects: 300 is written as 1, 44.
    void u2(i32 v) {
        op(static_cast<u8>((v >> 8) & 0xFF));
        op(static_cast<u8>(v & 0xFF));
    }
    void withU2(u8 opcode, i32 v) {
        op(opcode);
        u2(v);
    }
    // Takes 4 bytes for any slot up to 65535, so a length does not depend on which local was
    // chosen; the short forms would differ between slot 3 and slot 300.
    void wide(u8 opcode, i32 slot) {
        op(OP_WIDE);
        withU2(opcode, slot);
    }
    void nops(i32 n) {
        for (i32 i = 0; i < n; i++) op(OP_NOP);
    }
    // Copies the bytes to buffer at offset; the sequence must have the
    // length of its kind.
    i32 copyTo(u8* buffer, i32 offset, i32 expected) const {
        // The caller lays out code and branches by the length constants, so a sequence of another
        // size must stop here, before it overwrites its neighbours.
        if (size != expected) assertionFailed("assertion failed", kUnit, kLineLength);
        for (i32 i = 0; i < size; i++) buffer[offset + i] = bytes[i];
        return size;
    }
};

// -1 means that the method has no tracing local; written as an operand it would become slot 65535.
void requireTracingLocal(i32 tracingLocal) {
    if (tracingLocal == -1) assertionFailed("assertion failed", kUnit, kLineNoTracingLocal);
}

// Constant-pool indexes start at 1, so a class constant of 0 cannot be loaded.
void requireAllocationRefs(i32 initRef, i32 classConst) {
    if (initRef < 0 || classConst < 1) assertionFailed("assertion failed", kUnit, kLineBadRefs);
}

[[noreturn]] void unexpectedType(i32 type) {
    ZString message("unexpected type ");
    message.append(type);
    fatalError(message, kUnit, kLineUnexpectedType);
}

// The store of a value of a descriptor's type letter; its load is
// kStoreToLoad below it (istore 54 / iload 21, ..., astore 58 / aload 25).
constexpr i32 kStoreToLoad = OP_ISTORE - OP_ILOAD;
// The five letters stand for the five store opcodes; types narrower than int are ints on the
// operand stack and share istore.
u8 storeOpcodeOf(u8 kind) {
    switch (kind) {
        case 'J': return OP_LSTORE;
        case 'F': return OP_FSTORE;
        case 'D': return OP_DSTORE;
        case 'L': return OP_ASTORE;
        default: return OP_ISTORE;  // int, boolean, byte, char, short
    }
}

[[noreturn]] void illegalType(i32 type) {
    ZString message("Illegal instruction type: ");
    message.append(type);
    fatalError(message, kUnit, kLineIllegalType);
}

// wide iload allocationLocal, ldc_w classConst, sipush line, ldc2_w
// addressConst, invokestatic init, wide istore allocationLocal: 20 bytes.
void allocationCall(Sequence& s, i32 initRef, i32 allocationLocal, i32 classConst, i32 addressConst, i32 line) {
    // The local's old value is the int argument under the class, line and address constants, and
    // the int that the callback returns replaces it. The object to record must already lie on the
    // stack below them.
    s.wide(OP_ILOAD, allocationLocal);
    s.withU2(OP_LDC_W, classConst);
    s.withU2(OP_SIPUSH, line);
    s.withU2(OP_LDC2_W, addressConst);
    s.withU2(OP_INVOKESTATIC, initRef);
    s.wide(OP_ISTORE, allocationLocal);
}

// The exit and line callbacks: a value (ldc_w or sipush), wide lload
// tracingLocal, invokestatic; 2 nops when aligned.
i32 callbackWithTracingLocal(u8 push, i32 value, i32 ref, i32 tracingLocal, u8* buffer, i32 offset,
                             bool switchAligned) {
    requireTracingLocal(tracingLocal);
    Sequence s;
    s.withU2(push, value);
    s.wide(OP_LLOAD, tracingLocal);
    s.withU2(OP_INVOKESTATIC, ref);
    // 3 + 4 + 3 bytes make 10, and two nops make 12. A multiple of 4 leaves the address of a later
    // switch unchanged modulo 4, and with it the switch's padding.
    if (switchAligned) s.nops(2);
    return s.copyTo(buffer, offset, switchAligned ? kCallbackAlignedLength : kCallbackLength);
}

// dup (or nop), the allocation call, 3 nops: 24 bytes.
void allocationSequence(u8 first, i32 initRef, u8* buffer, i32 offset, i32 allocationLocal, i32 classConst,
                        i32 addressConst, i32 line) {
    requireAllocationRefs(initRef, classConst);
    Sequence s;
    // With dup the callback consumes the new copy and the code keeps its own reference. With nop
    // it consumes a copy that is already on the stack. Both are one byte, so 1 + 20 + 3 gives 24
    // either way.
    s.op(first);
    allocationCall(s, initRef, allocationLocal, classConst, addressConst, line);
    s.nops(3);
    s.copyTo(buffer, offset, kAllocationCallLength);
}

}  // namespace

void emitEntryPrologue(i32 entryRef, i32 methodIdConst, i32 callCounterConst, i32 tracingLocal, u8* buffer,
                       i32 offset, i32 allocationLocal, bool switchAligned) {
    requireTracingLocal(tracingLocal);
    Sequence s;
    const bool withAllocation = allocationLocal != -1;
    // The verifier rejects a load from a local that was not assigned on every path, and each
    // allocation call starts with such a load. Hence the store of -1 at entry.
    if (withAllocation) {
        s.op(OP_ICONST_M1);
        s.wide(OP_ISTORE, allocationLocal);
    }
    s.withU2(OP_LDC_W, methodIdConst);
    s.withU2(OP_LDC2_W, callCounterConst);
    s.withU2(OP_INVOKESTATIC, entryRef);
    s.wide(OP_LSTORE, tracingLocal);
    // 18 + 2 gives 20 and 13 + 3 gives 16.
    if (switchAligned) s.nops(withAllocation ? 2 : 3);
    const i32 expected = switchAligned ? (withAllocation ? kEntryPrologueAlignedAllocLength : kEntryPrologueAlignedLength)
                                       : (withAllocation ? kEntryPrologueAllocLength : kEntryPrologueLength);
    s.copyTo(buffer, offset, expected);
}

void emitAllocationPrologue(u8* buffer, i32 offset, i32 allocationLocal) {
    // Nothing is written and nothing is returned to say so; a caller that passes -1 must not count
    // the prologue's 8 bytes.
    if (allocationLocal == -1) return;
    Sequence s;
    s.op(OP_ICONST_M1);
    s.wide(OP_ISTORE, allocationLocal);
    s.nops(3);
    s.copyTo(buffer, offset, kAllocationPrologueLength);
}

i32 emitMethodExitCall(i32 exitRef, i32 methodIdConst, i32 tracingLocal, u8* buffer, i32 offset,
                       bool switchAligned) {
    return callbackWithTracingLocal(OP_LDC_W, methodIdConst, exitRef, tracingLocal, buffer, offset, switchAligned);
}

i32 emitMethodLineCall(i32 lineRef, i32 line, i32 tracingLocal, u8* buffer, i32 offset, bool switchAligned) {
    return callbackWithTracingLocal(OP_SIPUSH, line, lineRef, tracingLocal, buffer, offset, switchAligned);
}

void emitArrayAllocationCall(i32 initRef, u8* buffer, i32 offset, i32 allocationLocal, i32 classConst,
                             i32 addressConst, i32 line) {
    allocationSequence(OP_DUP, initRef, buffer, offset, allocationLocal, classConst, addressConst, line);
}

void emitConstructorAllocationCall(i32 initRef, u8* buffer, i32 offset, i32 type, i32 allocationLocal,
                                   i32 classConst, i32 addressConst, i32 line) {
    requireAllocationRefs(initRef, classConst);
    // After a type-5 call the code's own copy is on top and must survive, so it is duplicated. At
    // a type-6 site the copy made by emitReceiverCopy is the one to consume.
    if (type != 5 && type != 6) unexpectedType(type);
    allocationSequence(type == 5 ? OP_DUP : OP_NOP, initRef, buffer, offset, allocationLocal, classConst, addressConst,
                       line);
}

i32 receiverCopyLength(const ZString& initDescriptor) {
    i32 arguments = 0;
    MethodInfo::forEachParameterType(initDescriptor, [&](const char*, i32, bool) { arguments++; });
    // One dup, plus a 4-byte store and a 4-byte load per argument, rounded up to a multiple of 4.
    // No arguments: 1 becomes 4; two arguments: 17 becomes 20.
    return (1 + 8 * arguments + 3) / 4 * 4;
}

// Before <init> the receiver lies under the arguments, out of reach of a plain dup, so the
// arguments are moved to locals for a moment. The locals from firstLocal on are overwritten and
// must be free and within the method's max_locals. For (IJ)V and firstLocal 5, the int uses slot 5
// and the long slots 6 and 7: lstore 6, istore 5, dup, iload 5, lload 6, then 3 nops.
i32 emitReceiverCopy(const ZString& initDescriptor, i32 firstLocal, u8* buffer, i32 offset) {
    ZVector<u8> kinds;  // the type letter of each argument ('L' for every reference)
    ZVector<int> slots;
    i32 slot = firstLocal;
    MethodInfo::forEachParameterType(initDescriptor, [&](const char* type, i32 length, bool) {
        // A one-character type is a primitive; longer ones, such as [I, are references.
        const char kind = length == 1 ? type[0] : 'L';
        kinds.add(static_cast<u8>(kind));
        slots.add(slot);
        slot += kind == 'J' || kind == 'D' ? 2 : 1;
    });
    i32 at = offset;
    const auto wide = [&](u8 opcode, i32 local) {
        buffer[at++] = OP_WIDE;
        buffer[at++] = opcode;
        buffer[at++] = static_cast<u8>((local >> 8) & 0xFF);
        buffer[at++] = static_cast<u8>(local & 0xFF);
    };
    // The last argument is on top of the stack, so stores run backwards and loads forwards to
    // restore the order.
    for (i32 i = kinds.size - 1; i >= 0; i--) wide(storeOpcodeOf(kinds[i]), slots[i]);
    // Copying a reference that is not yet initialized is allowed; the <init> call then makes both
    // copies initialized for the verifier.
    buffer[at++] = OP_DUP;
    for (i32 i = 0; i < kinds.size; i++) wide(static_cast<u8>(storeOpcodeOf(kinds[i]) - kStoreToLoad), slots[i]);
    const i32 length = receiverCopyLength(initDescriptor);
    while (at < offset + length) buffer[at++] = OP_NOP;
    if (at != offset + length) assertionFailed("assertion failed", kUnit, kLineLength);
    return length;
}

// The result tells the caller how far to advance; 0 means that the buffer was not touched.
i32 emitBeforeInstruction(i32 type, i32 exitRef, i32 lineRef, i32 methodIdConst, i32 tracingLocal, u8* buffer,
                          i32 offset, i32 line, bool switchAligned) {
    switch (type) {
        case 1: return emitMethodExitCall(exitRef, methodIdConst, tracingLocal, buffer, offset, switchAligned);
        case 7: return emitMethodLineCall(lineRef, line, tracingLocal, buffer, offset, switchAligned);
        case 4: case 5: case 6: return 0;
        default: illegalType(type);
    }
}

void emitAfterInstruction(i32 type, i32 initRef, u8* buffer, i32 offset, i32 allocationLocal, i32 classConst,
                          i32 addressConst, i32 line) {
    switch (type) {
        // Code after a return would not be reached, and a call has its line callback in front.
        case 1: case 7: return;
        case 4: emitArrayAllocationCall(initRef, buffer, offset, allocationLocal, classConst, addressConst, line); return;
        case 5: case 6:
            emitConstructorAllocationCall(initRef, buffer, offset, type, allocationLocal, classConst, addressConst,
                                          line);
            return;
        default: illegalType(type);
    }
}
