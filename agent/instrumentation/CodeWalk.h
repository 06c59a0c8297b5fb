#pragma once

#include "foundation/Types.h"

// Walking a method's bytecode: instruction lengths with the switches and
// wide, operands read big-endian, and checks that an instruction lies
// wholly inside the code (the rewrite reads nothing past its end).

inline i32 codeS4(const u8* code, i32 at) {
    return static_cast<i32>((static_cast<u32>(code[at]) << 24) | (static_cast<u32>(code[at + 1]) << 16) |
                            (static_cast<u32>(code[at + 2]) << 8) | static_cast<u32>(code[at + 3]));
}
inline i32 codeS2(const u8* code, i32 at) {
    return static_cast<i16>((static_cast<u32>(code[at]) << 8) | static_cast<u32>(code[at + 1]));
}
inline i32 codeU2(const u8* code, i32 at) {
    return static_cast<i32>((static_cast<u32>(code[at]) << 8) | static_cast<u32>(code[at + 1]));
}

// The opcode at `at`, or -1 past the end of the code.
inline i32 opcodeAt(const u8* code, i32 length, i32 at) { return at >= 0 && at < length ? code[at] : -1; }

// An instruction at pc that needs `need` bytes must lie inside the code:
// fatal ("truncated instruction at <pc>") otherwise.
void requireCodeBytes(i32 pc, i64 need, i32 length, const char* unit, i32 line);

// The length of the instruction at pc: the padding and table of a switch,
// 6 or 4 bytes for wide. An opcode without a length is fatal ("Wrong
// instruction opcode found: <opcode>"), so is an instruction that runs
// past the end.
i32 instructionLengthAt(const u8* code, i32 length, i32 pc, const char* unit, i32 line);

// The first multiple of 4 after the opcode of a switch at pc.
inline i32 switchPaddingEnd(i32 pc) { return (pc + 4) & ~3; }
