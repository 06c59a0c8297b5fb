#pragma once

#include "foundation/Types.h"

class ClassFile;
class MethodInfo;

// The kinds of insertion sites of the tracing and allocation rewrite.
enum InstructionType : i32 {
    SITE_RETURN = 1,           // exit callback before a return
    SITE_ARRAY = 4,            // allocation callback on a copy of a new array
    SITE_INIT_AFTER_DUP = 5,   // dup and allocation callback after <init> of a new; dup
    // The receiver of the <init> of any other new copied below the call's
    // arguments before the call, the allocation callback on the copy after it.
    SITE_INIT_OF_COPY = 6,
    SITE_CALL = 7,             // line callback before a call
};

// What the pending-new stack remembers of a new until its <init> call.
enum NewInstructionKind : i32 {
    // new; dup and then the constructor's arguments or the call (the javac
    // form): the code's copy stays below the receiver until the call returns.
    NEW_COPIED_BY_CODE = 0,
    // Every other form (no dup, dup; pop, dup; astore, dup_x1, swap, ...):
    // the patch copies the receiver at the <init> call.
    NEW_COPIED_AT_INIT = 1,
};

// Rewrites one method for CPU tracing (entry prologue, exit callbacks before
// returns, line callbacks before calls when lineRef is not -1) and
// allocation recording (callbacks after array creations and after the
// constructor call of every new). The refs are the constant-pool indexes of
// the four Callback methods. False leaves the code and the attributes of the
// method as they were (constants added on the way stay): the rewrite would
// reach 65536 bytes or a 16-bit branch would no longer fit, or there is
// nothing to insert (allocation only, and the method allocates nothing),
// which sets *nothingToInsert when given. Runs under ourLock.
bool patchMethod(i32 methodId, ClassFile& classFile, MethodInfo& method, i32 entryRef, i32 exitRef, i32 lineRef,
                 i32 initRef, bool allocation, bool tracing, bool* nothingToInsert = nullptr);

// A method too simple to be worth rewriting: at most 32 bytes, no backward
// branch, and only loads, stores, arithmetic without division, field access,
// checkcast, instanceof, arraylength and returns. reason (may be null) gets
// -1 with "_instrument_all_methods", -2 for a long method, -3 for a
// backward branch, the opcode that makes the method non-trivial, or 0.
bool isTrivialMethod(MethodInfo& method, i32* reason);
