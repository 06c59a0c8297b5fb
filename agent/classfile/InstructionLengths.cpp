#include "classfile/InstructionLengths.h"

// clang-format off
const i32 instructionLengths[256] = {
    // 0x00 nop .. 0x0f dconst_1
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    // 0x10 bipush 2, sipush 3, ldc 2, ldc_w 3, ldc2_w 3, iload..aload 2, iload_0..
    2, 3, 2, 3, 3, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1,
    // 0x20 .. 0x2f: the one-byte loads and array loads
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    // 0x30 .. 0x3f: array loads, istore..astore 2 (0x36..0x3a), istore_0..
    1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1,
    // 0x40 .. 0x4f
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    // 0x50 .. 0x5f: array stores, pop, dup, swap
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    // 0x60 .. 0x6f: arithmetic
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    // 0x70 .. 0x7f
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    // 0x80 .. 0x8f: iinc (0x84) 3
    1, 1, 1, 1, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    // 0x90 .. 0x9f: conversions, comparisons, ifeq.. (0x99) 3
    1, 1, 1, 1, 1, 1, 1, 1, 1, 3, 3, 3, 3, 3, 3, 3,
    // 0xa0 .. 0xaf: if_icmp*, if_acmp*, goto, jsr 3, ret 2, tableswitch, lookupswitch, returns
    3, 3, 3, 3, 3, 3, 3, 3, 3, 2, -1, -1, 1, 1, 1, 1,
    // 0xb0 areturn, return, field (4) and invoke instructions 3, invokeinterface and
    // invokedynamic 5, new 3, newarray 2, anewarray 3, arraylength, athrow
    1, 1, 3, 3, 3, 3, 3, 3, 3, 5, 5, 3, 2, 3, 1, 1,
    // 0xc0 checkcast 3, instanceof 3, monitorenter, monitorexit, wide, multianewarray 4,
    // ifnull 3, ifnonnull 3, goto_w 5, jsr_w 5, breakpoint 1, unassigned from 0xcb
    3, 3, 1, 1, -1, 4, 3, 3, 5, 5, 1, -1, -1, -1, -1, -1,
    // 0xd0 .. 0xdf unassigned
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    // 0xe0 .. 0xef unassigned
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    // 0xf0 .. 0xfd unassigned, impdep1, impdep2
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 1, 1,
};
// clang-format on
