#pragma once

#include "foundation/Types.h"
#include "foundation/ZString.h"

class ByteCodeGenerator;
class ClassFile;
class CodeAttribute;

// Puts the finished sequence returnCode (no branch pending) in front of
// every return instruction of the code and moves everything that refers to
// code offsets: branch and switch operands, the exception table, line
// numbers, local-variable tables and stack-map frames (a frame at each of
// the sequence's branch targets, the return value's type on the stack). A
// branch to a return lands on the sequence. False, with the code unchanged,
// when a 16-bit branch would no longer fit or the code would reach 65536 -
// otherInsertedLength bytes.
bool insertInstrumentation(ClassFile& classFile, CodeAttribute* code, const ZString& returnType,
                           ByteCodeGenerator& returnCode, i32 otherInsertedLength, i32 superCallEnd);
