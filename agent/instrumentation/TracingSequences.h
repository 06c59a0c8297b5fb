#pragma once

#include "foundation/Types.h"
#include "foundation/ZString.h"

// The byte sequences that the tracing and allocation rewrite inserts into a
// method. Every sequence has a length known before it is written (fixed,
// or the receiver copy's by its descriptor; with switchAligned, a multiple
// of 4, so that the padding of switches stays valid); constants go through
// ldc_w / ldc2_w, lines through sipush, locals through the wide forms.
// Each emitter writes into a caller's buffer that has the room.

// Lengths of the sequences.
constexpr i32 kEntryPrologueLength = 13;          // 18 with an allocation local
constexpr i32 kEntryPrologueAllocLength = 18;
constexpr i32 kEntryPrologueAlignedLength = 16;   // 20 with an allocation local
constexpr i32 kEntryPrologueAlignedAllocLength = 20;
constexpr i32 kAllocationPrologueLength = 8;
constexpr i32 kCallbackLength = 10;               // exit and line callbacks
constexpr i32 kCallbackAlignedLength = 12;
constexpr i32 kAllocationCallLength = 24;

// iconst_m1, wide istore allocationLocal (allocationLocal -1: none); then
// ldc_w methodId, ldc2_w callCounter, invokestatic entry, wide lstore
// tracingLocal; nops to the aligned length.
void emitEntryPrologue(i32 entryRef, i32 methodIdConst, i32 callCounterConst, i32 tracingLocal, u8* buffer,
                       i32 offset, i32 allocationLocal, bool switchAligned);
// iconst_m1, wide istore allocationLocal, 3 nops; nothing without the local.
void emitAllocationPrologue(u8* buffer, i32 offset, i32 allocationLocal);
// ldc_w methodId, wide lload tracingLocal, invokestatic exit (2 nops when
// aligned); returns the bytes written.
i32 emitMethodExitCall(i32 exitRef, i32 methodIdConst, i32 tracingLocal, u8* buffer, i32 offset,
                       bool switchAligned);
// sipush line (its low 16 bits), wide lload tracingLocal, invokestatic line.
i32 emitMethodLineCall(i32 lineRef, i32 line, i32 tracingLocal, u8* buffer, i32 offset, bool switchAligned);
// dup, the allocation call, 3 nops.
void emitArrayAllocationCall(i32 initRef, u8* buffer, i32 offset, i32 allocationLocal, i32 classConst,
                             i32 addressConst, i32 line);
// Type 5: dup, type 6: nop; then the allocation call and 3 nops.
void emitConstructorAllocationCall(i32 initRef, u8* buffer, i32 offset, i32 type, i32 allocationLocal,
                                   i32 classConst, i32 addressConst, i32 line);
// Before the <init> call of a type-6 site: the call's arguments (by the
// types of its descriptor, the last first) stored with wide stores to the
// locals from firstLocal on, dup of the receiver under them, the arguments
// loaded back; nops to a multiple of 4. The length depends on the
// descriptor only; returns the bytes written.
i32 receiverCopyLength(const ZString& initDescriptor);
i32 emitReceiverCopy(const ZString& initDescriptor, i32 firstLocal, u8* buffer, i32 offset);

// What goes before an instruction of a site type: the exit callback (1) or
// the line callback (7); nothing (0 bytes) for the allocation types (the
// receiver copy of type 6 is emitted by emitReceiverCopy).
i32 emitBeforeInstruction(i32 type, i32 exitRef, i32 lineRef, i32 methodIdConst, i32 tracingLocal, u8* buffer,
                          i32 offset, i32 line, bool switchAligned);
// What goes after it: nothing for 1 and 7, the array call for 4, the
// constructor call for 5 and 6.
void emitAfterInstruction(i32 type, i32 initRef, u8* buffer, i32 offset, i32 allocationLocal, i32 classConst,
                          i32 addressConst, i32 line);
