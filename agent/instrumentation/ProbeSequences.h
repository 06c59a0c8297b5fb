#pragma once

#include "foundation/Types.h"
#include "foundation/ZString.h"
#include "foundation/ZVector.h"

class ByteCodeGenerator;
class ClassFile;
class CodeAttribute;
class MethodInfo;
class ProbeDescriptor;

// The three call sequences of a probe around one method: onEnter at entry,
// the return callback before every return instruction, the exception
// callback in the catch-any handler. Each adds the operand-stack words it
// needs to *stack (never less than the deepest point of the sequence).

// Leaves nothing on the stack; the result goes to onEnterResultLocal (or is
// dropped). With instanceOfClassRef, the sequence runs only for instances.
void emitEnterCallback(ClassFile& classFile, CodeAttribute* code, ByteCodeGenerator& out, ProbeDescriptor& descriptor,
                       i32 onEnterRef, i32 onEnterResultLocal, i32 instanceOfClassRef, ZVector<ZString>& paramTypes,
                       ZVector<int>& entrySlots, i32* stack, MethodInfo* method, const ZString& onEnterReturnType);
// Starts with the method's value (of returnType) on the stack and ends with
// the value the return instruction returns: the method's own, or the
// callback's when it returns one.
void emitReturnCallback(ClassFile& classFile, CodeAttribute* code, ByteCodeGenerator& out, ProbeDescriptor& descriptor,
                        i32 onReturnRef, i32 onEnterResultLocal, i32 uptimeRef, i32 startTimeLocal,
                        i32 instanceOfClassRef, ZVector<ZString>& paramTypes, ZVector<int>& exitParameterSlots,
                        const ZString& returnType, i32* stack, MethodInfo* method, bool switchAligned,
                        const ZString& onEnterReturnType);
// Starts with the caught Throwable on the stack; rethrows it, or returns the
// callback's result (the return type's default for a void callback) when the
// probe discards thrown exceptions. Returns the sequence's length.
i32 emitExceptionCallback(ClassFile& classFile, CodeAttribute* code, ByteCodeGenerator& out,
                          ProbeDescriptor& descriptor, i32 onUncaughtExceptionRef, i32 onEnterResultLocal,
                          i32 uptimeRef, i32 startTimeLocal, i32 instanceOfClassRef, ZVector<ZString>& paramTypes,
                          ZVector<int>& exitParameterSlots, i32* stack, MethodInfo* method, bool switchAligned,
                          const ZString& onEnterReturnType);

// The deepest operand stack the straight-line code of a sequence reaches,
// starting from initialDepth words (the sequences' own instructions only).
i32 sequenceMaxDepth(ClassFile& classFile, const ByteCodeGenerator& out, i32 initialDepth);
