/*
 * Generates the JVM bytecode that calls a probe's callbacks at method entry, before a return and
 * in an exception handler. Each builder emits an optional instance-of test, saves the values it
 * needs in new locals, pushes the arguments in the callback's order, calls it with invokestatic
 * and then settles the result. The entry sequence leaves its result in a local which the two exit
 * sequences read, so all three must be given the same local and type. *stack is a running estimate
 * that only grows; at the end each builder raises it to the depth sequenceMaxDepth measures.
 */
#include "instrumentation/ProbeSequences.h"

#include "classfile/ByteCodeGenerator.h"
#include "classfile/CallbackParameter.h"
#include "classfile/ClassFile.h"
#include "classfile/CodeAttribute.h"
#include "classfile/ConstantMethodRefInfo.h"
#include "classfile/MethodInfo.h"
#include "classfile/VerificationType.h"
#include "foundation/Fatal.h"
#include "instrumentation/ProbeArguments.h"
#include "instrumentation/ProbeDescriptor.h"

namespace {

const char* const kUnit = kLoggerInstrumenterUnit;
constexpr i32 kLineStaticTest = 1502;
constexpr i32 kLineEnterParameters = 1511;
constexpr i32 kLineReturnParameters = 1566;
constexpr i32 kLineHandlerParameters = 1620;
constexpr i32 kLineNoEnterResult = 1540;
constexpr i32 kLineNoStartTime = 1545;
constexpr i32 kLineInEnter = 1530;
constexpr i32 kLineKind = 1549;
constexpr i32 kLineDepthOpcode = 1680;

// JVM opcodes. An instruction newly emitted by any sequence must also be known to
// sequenceMaxDepth, which ends in fatalError for an opcode it has no rule for.
constexpr i32 OP_NOP = 0;
constexpr i32 OP_ACONST_NULL = 1;
constexpr i32 OP_ALOAD_0 = 42;
constexpr i32 OP_POP = 87;
constexpr i32 OP_POP2 = 88;
constexpr i32 OP_DUP = 89;
constexpr i32 OP_DUP2 = 92;
constexpr i32 OP_LSUB = 101;
constexpr i32 OP_IFEQ = 153;
constexpr i32 OP_INVOKESTATIC = 184;
constexpr i32 OP_ATHROW = 191;
constexpr i32 OP_CHECKCAST = 192;
constexpr i32 OP_INSTANCEOF = 193;

// Which of the three sequences is being built.
enum Site { ENTER_SITE, RETURN_SITE, HANDLER_SITE };

// What the argument builders of one sequence share.
struct ArgumentContext {
    ClassFile& classFile;
    ByteCodeGenerator& out;
    MethodInfo* method;
    ZVector<ZString>& paramTypes;
    ZVector<int>& slots;
    Site site;
    i32 instanceOfClassRef;
    i32 onEnterResultLocal;
    const ZString& onEnterReturnType;
    i32 uptimeRef;
    i32 startTimeLocal;
    const ZString& returnType;
    i32 returnValueLocal;
    i32 thrownExceptionLocal;
    i32* stack;
};

void dropValue(ByteCodeGenerator& out, const ZString& type) {
    // A void type has no width and emits nothing; long and double need pop2, since pop may not
    // split a two-word value.
    const i32 width = typeWidth(type);
    if (width == 2) out.code.add(OP_POP2);
    if (width == 1) out.code.add(OP_POP);
}

// aload_0, instanceof, ifeq to the end of the sequence.
void emitInstanceOfTest(ByteCodeGenerator& out, MethodInfo* method, i32 instanceOfClassRef, i32* stack) {
    // A static method has no receiver in local 0, so the test would examine an unrelated value.
    if (method->isStatic()) assertionFailed("assertion failed", kUnit, kLineStaticTest);
    out.code.add(OP_ALOAD_0);
    emitIndexed(out, OP_INSTANCEOF, instanceOfClassRef);
    // The jump distance is not known yet; each builder calls resolveBranch once the guarded code
    // is complete. The test leaves the stack as it found it and needs one extra word meanwhile.
    out.branch(OP_IFEQ);
    *stack += 1;
}

// A local that frames leave untyped: Long and Double take their two slots.
VerificationType untypedLocalOf(const ZString& type) {
    if (type.equals("J")) return VerificationType(ITEM_Long, -1);
    if (type.equals("D")) return VerificationType(ITEM_Double, -1);
    return VerificationType();
}

// Pushes exactly one argument. Kinds that have no meaning at entry break out of the switch and
// reach the assertion at the end. Some branches do not raise *stack; the measurement at the end of
// each sequence covers them.
void emitArgument(ArgumentContext& c, const CallbackParameter& p) {
    switch (p.kind) {
        case CALLBACK_PARAM:
            // The callback's index counts from 1 and the helper's from 0, so p.index 1 is passed
            // as 0.
            emitParamArgument(c.classFile, c.out, p.index - 1, p, c.paramTypes, c.slots, c.stack);
            return;
        case CALLBACK_PARAMS:
            emitParamsArray(c.classFile, c.out, c.paramTypes, c.slots, c.stack);
            return;
        case CALLBACK_THIS:
            if (c.method->isStatic()) {
                c.out.code.add(OP_ACONST_NULL);
            } else {
                c.out.code.add(OP_ALOAD_0);
                // The verifier does not narrow a type after instanceof, so the receiver needs the
                // cast before it can be passed as the tested class.
                if (c.instanceOfClassRef != -1) emitIndexed(c.out, OP_CHECKCAST, c.instanceOfClassRef);
            }
            *c.stack += c.site == ENTER_SITE ? 2 : 1;
            return;
        case CALLBACK_RETURN_VALUE:
            if (c.site == ENTER_SITE) break;
            // A handler or a void method has no value to give, yet the callback's descriptor still
            // demands an argument, so a default of the parameter's type fills the place.
            if (c.site == HANDLER_SITE || c.returnType.equals("V")) {
                *c.stack += emitDefaultValue(c.out, p.type);
            } else if (p.type.equals("Ljava/lang/Object;")) {
                emitLoadBoxed(c.classFile, c.out, c.returnType, c.returnValueLocal);
            } else if (p.type == c.returnType) {
                emitLoad(c.out, c.returnType, c.returnValueLocal);
            } else {
                emitConvertedArgument(c.out, c.returnType, p.type, c.returnValueLocal);
            }
            return;
        case CALLBACK_THROWN_EXCEPTION:
            if (c.site == ENTER_SITE) break;
            // On a normal return nothing was thrown, so the argument is the default value.
            if (c.site == RETURN_SITE) {
                *c.stack += emitDefaultValue(c.out, p.type);
            } else {
                c.out.aload(c.thrownExceptionLocal);
            }
            return;
        case CALLBACK_ON_ENTER_RESULT:
            if (c.site == ENTER_SITE) break;
            // The entry sequence must have been given this local; without it there is nothing to
            // load.
            if (c.onEnterResultLocal == -1) assertionFailed("assertion failed", kUnit, kLineNoEnterResult);
            *c.stack += emitLoad(c.out, c.onEnterReturnType, c.onEnterResultLocal);
            return;
        case CALLBACK_METHOD_TIME_MS:
            if (c.site == ENTER_SITE) break;
            if (c.startTimeLocal == -1 || c.uptimeRef == -1) {
                assertionFailed("assertion failed", kUnit, kLineNoStartTime);
            }
            // The current time is pushed first because lsub subtracts the top value from the one
            // below: 1500 now and 1200 at the start give 300. Two longs make four words at the
            // peak, and two remain.
            emitIndexed(c.out, OP_INVOKESTATIC, c.uptimeRef);
            c.out.lload(c.startTimeLocal);
            c.out.code.add(OP_LSUB);
            *c.stack += 4;
            return;
        case CALLBACK_METHOD_NAME:
        case CALLBACK_METHOD_SIGNATURE:
        case CALLBACK_METHOD_PARAMETER_TYPES:
        case CALLBACK_CLASS_REF:
            emitConstantArgument(p.kind, c.classFile, c.method, c.out, c.stack);
            return;
        default: {
            ZString message("unexpected callback parameter kind: ");
            message.append(p.kind);
            fatalError(message, kUnit, kLineKind);
        }
    }
    assertionFailed("assertion failed", kUnit, kLineInEnter);
}

void emitArguments(ArgumentContext& c, const ZVectorSafe<CallbackParameter>& parameters) {
    // The order matters, as invokestatic takes the arguments from the stack in the order of its
    // descriptor.
    for (i32 i = 0; i < parameters.size; i++) emitArgument(c, parameters[i]);
}

// The words an instruction of the sequences pops and pushes.
i32 invokeDelta(ClassFile& classFile, i32 index, bool hasReceiver) {
    const ConstantPool& pool = classFile.getConstantPool();
    // The net effect comes from the descriptor: a static "(ILjava/lang/Object;J)V" pops 1 + 1 + 2
    // words and pushes none, giving -4; with a receiver it is -5.
    const ZString& descriptor =
        static_cast<ConstantMethodRefInfo*>(ConstantPoolInfo::entryAt(pool, index, CONSTANT_Methodref))
            ->getDescriptor(pool);
    const i32 arguments = (hasReceiver ? 1 : 0) + countParameterSlots(descriptor);
    return typeWidth(descriptorReturnType(descriptor)) - arguments;
}

}  // namespace

// Walks the code once from start to end without following branches. This suffices for these
// sequences, since a skipped part rejoins at a depth no greater than one already seen.
// initialDepth is what the stack holds before the first instruction; leaving it out would make the
// result too small.
i32 sequenceMaxDepth(ClassFile& classFile, const ByteCodeGenerator& out, i32 initialDepth) {
    const u8* code = out.code.data;
    const i32 length = out.code.size;
    i32 depth = initialDepth;
    i32 deepest = depth;
    i32 pc = 0;
    while (pc < length) {
        const i32 op = code[pc];
        // One byte and no change in depth are the defaults, which is why the empty branch for nop
        // is complete.
        i32 size = 1;
        i32 delta = 0;
        if (op == 196) {  // wide load or store
            // The prefix, the real opcode and a two-byte index make four bytes. Opcodes below 54
            // load and the others store, so a wide lstore (55) gives -2.
            const i32 inner = code[pc + 1];
            const bool twoWords = inner == 22 || inner == 24 || inner == 55 || inner == 57;
            delta = inner < 54 ? (twoWords ? 2 : 1) : (twoWords ? -2 : -1);
            size = 4;
        } else if (op == 0) {
        } else if (op == 1 || (op >= 2 && op <= 8) || op == 11 || op == 12 || op == 13) {
            delta = 1;
        } else if (op == 9 || op == 10 || op == 14 || op == 15) {
            delta = 2;
        } else if (op == 16) {
            delta = 1;
            size = 2;
        } else if (op == 17) {
            delta = 1;
            size = 3;
        } else if (op == 18) {
            // ldc has a one-byte index and ldc_w, the next case, a two-byte one, so they differ
            // only in size.
            delta = 1;
            size = 2;
        } else if (op == 19) {
            delta = 1;
            size = 3;
        } else if (op >= 21 && op <= 25) {
            delta = op == 22 || op == 24 ? 2 : 1;
            size = 2;
        } else if (op >= 26 && op <= 45) {
            // The short loads come in groups of four, one group per type in the order int, long,
            // float, double, reference. lload_1 is 31: (31 - 26) / 4 = 1, a long, so 2 words.
            const i32 family = (op - 26) / 4;
            delta = family == 1 || family == 3 ? 2 : 1;
        } else if (op == 50) {
            // aaload pops an array and an index and pushes one element.
            delta = -1;
        } else if (op >= 54 && op <= 58) {
            delta = op == 55 || op == 57 ? -2 : -1;
            size = 2;
        } else if (op >= 59 && op <= 78) {
            // The same grouping for the short stores: lstore_1 is 64, (64 - 59) / 4 = 1, so -2.
            const i32 family = (op - 59) / 4;
            delta = family == 1 || family == 3 ? -2 : -1;
        } else if (op == 83) {
            // aastore consumes the array, the index and the value.
            delta = -3;
        } else if (op == OP_POP) {
            delta = -1;
        } else if (op == OP_POP2) {
            delta = -2;
        } else if (op == OP_DUP) {
            delta = 1;
        } else if (op == OP_DUP2) {
            delta = 2;
        } else if (op == OP_LSUB) {
            delta = -2;
        } else if (op == 133 || op == 141) {
            // i2l and f2d turn one word into two.
            delta = 1;
        } else if (op == OP_IFEQ) {
            delta = -1;
            size = 3;
        } else if (op >= 172 && op <= 177) {
            delta = -(op == 173 || op == 175 ? 2 : op == 177 ? 0 : 1);
        } else if (op == 182 || op == OP_INVOKESTATIC) {
            // The pool index is stored high byte first. invokevirtual (182) also pops its
            // receiver, invokestatic does not.
            delta = invokeDelta(classFile, (code[pc + 1] << 8) | code[pc + 2], op == 182);
            size = 3;
        } else if (op == 189 || op == OP_CHECKCAST || op == OP_INSTANCEOF) {
            // anewarray, checkcast and instanceof each replace one word by one word and carry a
            // two-byte index.
            size = 3;
        } else if (op == 191) {
            delta = -1;
        } else if (op == 198) {  // ifnull
            delta = -1;
            size = 3;
        } else {
            ZString message("Wrong instruction opcode found: ");
            message.append(op);
            fatalError(message, kUnit, kLineDepthOpcode);
        }
        depth += delta;
        // The peak is taken after each instruction, so what a call pops and pushes counts as a net
        // change.
        if (depth > deepest) deepest = depth;
        pc += size;
    }
    return deepest;
}

void emitEnterCallback(ClassFile& classFile, CodeAttribute* code, ByteCodeGenerator& out, ProbeDescriptor& descriptor,
                       i32 onEnterRef, i32 onEnterResultLocal, i32 instanceOfClassRef, ZVector<ZString>& paramTypes,
                       ZVector<int>& entrySlots, i32* stack, MethodInfo* method, const ZString& onEnterReturnType) {
    if (descriptor.onEnterParameters == nullptr) {
        assertionFailed("assertion failed: value is NULL", kUnit, kLineEnterParameters);
    }
    const bool tested = instanceOfClassRef != -1;
    if (tested) {
        // The default is stored before the test because a failed test skips the call. Without it
        // the local would be unset on that path, and the exit sequences could not load it past the
        // verifier.
        if (onEnterResultLocal != -1) {
            *stack += emitDefaultValue(out, onEnterReturnType);
            emitStore(out, onEnterReturnType, onEnterResultLocal);
        }
        emitInstanceOfTest(out, method, instanceOfClassRef, stack);
    }
    const ZString none("V");
    // At entry there is no return value, exception, start time or earlier result, so those fields
    // are -1 and the return type is "V".
    ArgumentContext c{classFile, out,        method, paramTypes, entrySlots, ENTER_SITE, instanceOfClassRef,
                      -1,        onEnterReturnType, -1, -1, none, -1, -1, stack};
    i32 paramsArrayLocal = -1;
    const ZVectorSafe<CallbackParameter>& parameters = *descriptor.onEnterParameters;
    for (i32 i = 0; i < parameters.size; i++) {
        const CallbackParameter& p = parameters[i];
        emitArgument(c, p);
        if (p.kind == CALLBACK_PARAMS && p.out) {
            // The callback may change the elements of the array, so a second reference is kept in
            // a local while the first goes into the call.
            out.code.add(OP_DUP);
            paramsArrayLocal = code->addLocal(
                VerificationType(ITEM_Object, classFile.getOrAddClass(classFile.getOrAddUtf8(ZString("[Ljava/lang/Object;")))),
                false);
            out.astore(paramsArrayLocal);
            *stack += 1;
        }
    }
    emitIndexed(out, OP_INVOKESTATIC, onEnterRef);
    if (onEnterResultLocal == -1) {
        // An unused result has to leave the stack, because the method's own code expects to start
        // with it empty.
        if (!onEnterReturnType.equals("V")) dropValue(out, onEnterReturnType);
    } else {
        emitStore(out, onEnterReturnType, onEnterResultLocal);
    }
    if (paramsArrayLocal != -1) {
        // Elements are copied back into the parameter slots only after the call; the local is then
        // set to null so that the frame does not keep the array reachable.
        emitParamsWriteBack(classFile, out, paramTypes, entrySlots, paramsArrayLocal);
        out.code.add(OP_ACONST_NULL);
        out.astore(paramsArrayLocal);
    }
    // A failed test lands here, past the call and the write-back, with the stack as empty as on
    // the other path.
    if (tested) out.resolveBranch();
    const i32 depth = sequenceMaxDepth(classFile, out, 0);
    if (*stack < depth) *stack = depth;
}

void emitReturnCallback(ClassFile& classFile, CodeAttribute* code, ByteCodeGenerator& out, ProbeDescriptor& descriptor,
                        i32 onReturnRef, i32 onEnterResultLocal, i32 uptimeRef, i32 startTimeLocal,
                        i32 instanceOfClassRef, ZVector<ZString>& paramTypes, ZVector<int>& exitParameterSlots,
                        const ZString& returnType, i32* stack, MethodInfo* method, bool switchAligned,
                        const ZString& onEnterReturnType) {
    if (descriptor.onReturnParameters == nullptr) {
        assertionFailed("assertion failed: value is NULL", kUnit, kLineReturnParameters);
    }
    const ZVectorSafe<CallbackParameter>& parameters = *descriptor.onReturnParameters;
    const bool tested = instanceOfClassRef != -1;
    // The test runs while the return value is still on the stack, so a receiver of another class
    // keeps its original value and goes straight to the end.
    if (tested) emitInstanceOfTest(out, method, instanceOfClassRef, stack);
    i32 returnValueLocal = -1;
    const bool isVoid = returnType.equals("V");
    if (!isVoid) {
        const bool wantsValue = hasCallbackParameter(&parameters, CALLBACK_RETURN_VALUE);
        if (wantsValue) {
            // If the callback does not supply the result, a copy is stored and the original stays
            // for the return: a long is doubled with dup2 and one copy goes to the local. If it
            // does, the store itself removes the original.
            if (!descriptor.callbackReturnsValue) {
                const i32 width = typeWidth(returnType);
                out.code.add(width == 2 ? OP_DUP2 : OP_DUP);
                *stack += width;
            }
            returnValueLocal = code->addLocal(untypedLocalOf(returnType), false);
            emitStore(out, returnType, returnValueLocal);
        }
        if (descriptor.callbackReturnsValue && !wantsValue) {
            // The callback replaces a value it never asked to see, so the old one is popped to
            // make room for the callback's result. In the remaining cases either the original
            // waits under the arguments or the new result takes its place, hence the added width.
            dropValue(out, returnType);
        } else {
            *stack += typeWidth(returnType);
        }
    }
    ArgumentContext c{classFile,  out,        method,         paramTypes,    exitParameterSlots, RETURN_SITE,
                      instanceOfClassRef,     onEnterResultLocal, onEnterReturnType, uptimeRef, startTimeLocal,
                      returnType, returnValueLocal, -1, stack};
    emitArguments(c, parameters);
    emitIndexed(out, OP_INVOKESTATIC, onReturnRef);
    if (tested) out.resolveBranch();
    // The operands of tableswitch and lookupswitch are padded to a multiple of four from the
    // method's start, so inserting a multiple of four bytes leaves that padding valid. A sequence
    // of 13 bytes gets three nops. They follow the branch target and are run on both paths.
    if (switchAligned) {
        while (out.getSize() % 4 != 0) out.code.add(OP_NOP);
    }
    // The sequence begins with the return value already on the stack, so its width is the starting
    // depth.
    const i32 depth = sequenceMaxDepth(classFile, out, isVoid ? 0 : typeWidth(returnType));
    if (*stack < depth) *stack = depth;
}

i32 emitExceptionCallback(ClassFile& classFile, CodeAttribute* code, ByteCodeGenerator& out,
                          ProbeDescriptor& descriptor, i32 onUncaughtExceptionRef, i32 onEnterResultLocal,
                          i32 uptimeRef, i32 startTimeLocal, i32 instanceOfClassRef, ZVector<ZString>& paramTypes,
                          ZVector<int>& exitParameterSlots, i32* stack, MethodInfo* method, bool switchAligned,
                          const ZString& onEnterReturnType) {
    if (descriptor.onUncaughtExceptionParameters == nullptr) {
        assertionFailed("assertion failed: value is NULL", kUnit, kLineHandlerParameters);
    }
    const ZVectorSafe<CallbackParameter>& parameters = *descriptor.onUncaughtExceptionParameters;
    const bool discard = descriptor.discardThrownException;
    const bool tested = instanceOfClassRef != -1;
    // The handler begins with the exception on the stack. The test comes before anything touches
    // it, so on a mismatch it is still there for the athrow at the end.
    if (tested) emitInstanceOfTest(out, method, instanceOfClassRef, stack);
    *stack += 1;
    i32 thrownExceptionLocal = -1;
    if (hasCallbackParameter(&parameters, CALLBACK_THROWN_EXCEPTION)) {
        // When the exception is to be thrown again, the local gets a copy and the original stays
        // below the arguments. When it is discarded, the store or the pop below removes it.
        if (!discard) {
            out.code.add(OP_DUP);
            *stack += 1;
        }
        const i32 throwable = classFile.getOrAddClass(classFile.getOrAddUtf8(ZString("java/lang/Throwable")));
        thrownExceptionLocal = code->addLocal(VerificationType(ITEM_Object, throwable), false);
        out.astore(thrownExceptionLocal);
    } else if (discard) {
        out.code.add(OP_POP);
    }
    const ZString methodReturnType = method->getReturnType();
    ArgumentContext c{classFile, out, method, paramTypes, exitParameterSlots, HANDLER_SITE, instanceOfClassRef,
                      onEnterResultLocal, onEnterReturnType, uptimeRef, startTimeLocal, methodReturnType, -1,
                      thrownExceptionLocal, stack};
    emitArguments(c, parameters);

    // What follows the call, so that the padding can go before it.
    const ZString callbackResult = descriptorReturnType(descriptor.onUncaughtExceptionDescriptor);
    // A callback with a declared return type supplies the method's result; otherwise the method's
    // own type selects the return instruction.
    const ZString& valueType = descriptor.callbackReturnType.length != 0 ? descriptor.callbackReturnType : methodReturnType;
    ByteCodeGenerator tail;
    if (!discard) {
        // The callback's result lies above the exception and must go, since athrow takes the top
        // of the stack.
        if (!callbackResult.equals("V")) dropValue(tail, callbackResult);
    } else {
        if (descriptor.callbackReturnType.length == 0 && !methodReturnType.equals("V")) {
            // A void callback: the method returns its type's default value.
            if (!callbackResult.equals("V")) dropValue(tail, callbackResult);
            // For a method returning int this pushes 0 ahead of the ireturn; a void method skips
            // the push and gets a plain return.
            emitDefaultValue(tail, methodReturnType);
        }
        emitReturn(tail, valueType);
    }
    // When the exception is discarded without a test, every path has already returned and an
    // athrow would be unreachable. With a test, the mismatching path still needs it.
    const bool athrow = !discard || tested;
    if (switchAligned) {
        // The 3 is the invokestatic. With 10 bytes so far, a one-byte tail and an athrow, 10 + 5 =
        // 15, so one nop brings the sequence to 16. The nops go before the call because code after
        // a return or athrow would be unreachable and would need a stack map frame of its own.
        const i32 tailLength = 3 + tail.getSize() + (athrow ? 1 : 0);
        while ((out.getSize() + tailLength) % 4 != 0) out.code.add(OP_NOP);
    }
    emitIndexed(out, OP_INVOKESTATIC, onUncaughtExceptionRef);
    // The tail contains no branch, so its bytes can be copied without adjusting offsets.
    for (i32 i = 0; i < tail.getSize(); i++) out.code.add(tail.code[i]);
    const i32 resultWidth = descriptor.callbackReturnType.length == 0 ? 0 : typeWidth(descriptor.callbackReturnType);
    if (*stack < resultWidth) *stack = resultWidth;
    // A failed test jumps to the athrow, past the call and any return, and throws the untouched
    // exception.
    if (tested) out.resolveBranch();
    if (athrow) out.code.add(OP_ATHROW);
    // The measurement starts at 1 for the exception that the JVM pushes on entering the handler.
    const i32 depth = sequenceMaxDepth(classFile, out, 1);
    if (*stack < depth) *stack = depth;
    // The size includes the padding, so it is the full number of bytes the handler occupies.
    return out.getSize();
}
