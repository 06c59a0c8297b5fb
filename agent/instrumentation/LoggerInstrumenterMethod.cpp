// The injection of one probe's callbacks into one method: where the entry,
// return and handler sequences go, the locals they use, and the offsets,
// exception table, line numbers, local-variable tables and frames kept
// valid around them.
#include <memory>

#include "classfile/ByteCodeGenerator.h"
#include "classfile/CallbackParameter.h"
#include "classfile/ClassFile.h"
#include "classfile/CodeAttribute.h"
#include "classfile/ConstantInterfaceMethodRefInfo.h"
#include "classfile/ConstantMethodRefInfo.h"
#include "classfile/LocalVariable.h"
#include "classfile/LocalVariableTableAttribute.h"
#include "classfile/LocalVariableTypeTableAttribute.h"
#include "classfile/MethodInfo.h"
#include "classfile/SwitchDetector.h"
#include "classfile/VerificationType.h"
#include "foundation/AgentLog.h"
#include "foundation/Fatal.h"
#include "foundation/SignatureUtil.h"
#include "instrumentation/CodeWalk.h"
#include "instrumentation/LoggerInstrumenter.h"
#include "instrumentation/OffsetTable.h"
#include "instrumentation/ProbeArguments.h"
#include "instrumentation/ProbeDescriptor.h"
#include "instrumentation/ProbeSequences.h"
#include "instrumentation/ReturnSiteInsertion.h"
#include "state/JavaGlobals.h"
#include "state/Options.h"

namespace {

const char* const kUnit = kLoggerInstrumenterUnit;
constexpr i32 kLineMethodNull = 1206;
constexpr i32 kLineCodeNull = 1207;
constexpr i32 kLineOpcode = 1311;
constexpr i32 kLineSlotsNull = 1352;
constexpr i32 kLineStartTime = 1243;
constexpr i32 kLineUptime = 1251;

constexpr i32 OP_NOP = 0;
constexpr i32 OP_LCONST_0 = 9;
constexpr i32 OP_IINC = 132;
constexpr i32 OP_INVOKESPECIAL = 183;
constexpr i32 OP_INVOKESTATIC = 184;
constexpr i32 OP_NEW = 187;
constexpr i32 OP_WIDE = 196;

// The class-file format demands a code length below 65536, so a length equal to this constant is
// already too long.
constexpr i32 kMaxCodeLength = 0x10000;

ZString dottedName(const ZString& internalName) { return internalName.replace(ZString("/"), ZString(".")); }

ZString methodText(ClassFile& classFile, MethodInfo* method) {
    ZString parameters;
    descriptorToJavaParameters(parameters, method->getDescriptor());
    return dottedName(classFile.getClassName()) + "." + method->getName() + parameters;
}

// Read once. When the option is given, instrumentMethod leaves out the merging of frame locals.
bool noSmtRestore() {
    static const bool value = ourOptions.hasInternalOption("_no_smt_restore");
    return value;
}

bool contains(const ZVector<int>& list, i32 value) {
    for (i32 i = 0; i < list.size; i++) {
        if (list[i] == value) return true;
    }
    return false;
}

// The name and class of the Methodref or InterfaceMethodref at index; false
// for another kind of constant.
bool memberRef(ClassFile& classFile, i32 index, const ZString** name, const ZString** className) {
    const ConstantPool& pool = classFile.getConstantPool();
    // Index 0 of a constant pool is not used, and the index after a long or double has no entry of
    // its own, so both cases are refused before the tag is read.
    if (index < 1 || index >= pool.size || pool[index] == nullptr) return false;
    const u32 tag = pool[index]->getTag();
    if (tag == CONSTANT_Methodref) {
        auto* ref = static_cast<ConstantMethodRefInfo*>(pool[index]);
        *name = &ref->getName(pool);
        *className = &ref->getClassName(pool);
        return true;
    }
    if (tag == CONSTANT_InterfaceMethodref) {
        auto* ref = static_cast<ConstantInterfaceMethodRefInfo*>(pool[index]);
        *name = &ref->getName(pool);
        *className = &ref->getClassName(pool);
        return true;
    }
    return false;
}

bool isThisOrSuper(ClassFile& classFile, const ZString& name) {
    const ZString* superName = classFile.getSuperClassName();
    // Both names are in the internal form with slashes. java/lang/Object has no superclass, hence
    // the null check.
    return name == classFile.getClassName() || (superName != nullptr && name == *superName);
}

// The local-variable ranges after `delta` bytes were inserted at `at`.
void shiftLocalVariablesAt(ZVector<LocalVariable*>& entries, i32 delta, i32 at) {
    if (at == 0) {
        shiftLocalVariables(entries, delta);
        return;
    }
    // With 6 bytes inserted at 4, a range starting at 4 moves to 10, and one from 0 with length 10
    // grows to 16. One from 0 with length 4 ends exactly at the insertion and stays as it is.
    for (i32 i = 0; i < entries.size; i++) {
        LocalVariable* e = entries[i];
        if (e->getStartPc() >= at) {
            e->setStartPc(e->getStartPc() + delta);
        } else if (e->getStartPc() + e->getLength() > at) {
            e->setLength(e->getLength() + delta);
        }
    }
}

void warnNotInstrumented(ClassFile& classFile, MethodInfo* method, ProbeDescriptor& descriptor, const char* why) {
    logMessage(ZString("warning: ") + methodText(classFile, method) + " not instrumented by probe " +
               dottedName(descriptor.className) + " because resulting bytecode is too long " + why);
}

}  // namespace

i32 findConstructorSuperOrThisCall(ClassFile& classFile, CodeAttribute* code, i32* methodRefOut) {
    const u8* bytes = code->getCode();
    const i32 length = code->getCodeLength();
    // Counts objects of this class or its superclass that were created by "new" and not
    // initialised yet. Their <init> calls look just like the constructor's own this() or super()
    // call and must be told apart from it.
    i32 pendingNew = 0;
    i32 pc = 0;
    while (pc < length) {
        const i32 op = bytes[pc];
        if (op == 170 || op == 171) return -1;
        if (op == OP_NEW && pc + 3 <= length) {
            const ConstantPool& pool = classFile.getConstantPool();
            const i32 index = codeU2(bytes, pc + 1);
            if (index >= 1 && index < pool.size && pool[index] != nullptr && pool[index]->getTag() == CONSTANT_Class &&
                isThisOrSuper(classFile, ConstantPoolInfo::classNameAt(pool, index))) {
                pendingNew++;
            }
        } else if ((op == OP_INVOKESPECIAL || op == OP_INVOKESTATIC) && pc + 3 <= length) {
            const i32 index = codeU2(bytes, pc + 1);
            const ZString* name = nullptr;
            const ZString* owner = nullptr;
            if (memberRef(classFile, index, &name, &owner)) {
                if (op == OP_INVOKESPECIAL && name->equals("<init>") && isThisOrSuper(classFile, *owner)) {
                    // In a constructor of Foo that calls this(new Foo()), "new" raises the count
                    // to 1, the inner <init> brings it back to 0, and the next <init> is the
                    // constructor's own call.
                    if (pendingNew == 0) {
                        if (methodRefOut != nullptr) *methodRefOut = index;
                        // invokespecial takes three bytes, the opcode and a two-byte index. After
                        // a one-byte aload_0 the call stands at 1 and the answer is 4.
                        return pc + 3;
                    }
                    pendingNew--;
                } else if (op == OP_INVOKESTATIC && name->endsWith(ZString("getCallSiteArray"))) {
                    return -1;
                }
            }
        }
        // Stepping by whole instructions keeps operand bytes from being read as opcodes.
        pc += instructionLengthAt(bytes, length, pc, kUnit, kLineOpcode);
    }
    return -1;
}

void collectStoredLocals(CodeAttribute* code, ZVector<int>* out) {
    const u8* bytes = code->getCode();
    const i32 length = code->getCodeLength();
    auto note = [&](i32 slot) {
        if (!contains(*out, slot)) out->add(slot);
    };
    i32 pc = 0;
    while (pc < length) {
        const i32 op = bytes[pc];
        // 54 to 58 are istore to astore, with the slot in the byte that follows.
        if (op >= 54 && op <= 58 && pc + 1 < length) {
            note(bytes[pc + 1]);
        } else if (op >= 59 && op <= 78) {
            // 59 to 78 are the short forms, five types with slots 0 to 3 each. lstore_1 is 64, and
            // (64 - 59) % 4 gives 1.
            note((op - 59) % 4);
        } else if (op == OP_IINC && pc + 1 < length) {
            note(bytes[pc + 1]);
        } else if (op == OP_WIDE && pc + 3 < length) {
            // After wide comes the real opcode and then a two-byte slot. Loads can be wide too, so
            // the inner opcode has to be checked.
            const i32 inner = bytes[pc + 1];
            if ((inner >= 54 && inner <= 58) || inner == OP_IINC) note(codeU2(bytes, pc + 2));
        }
        pc += instructionLengthAt(bytes, length, pc, kUnit, kLineOpcode);
    }
}

void computeParameterSlots(ProbeDescriptor& descriptor, bool isStatic, ZVector<ZString>& paramTypes,
                           ZVector<int>& storedLocals, ZVector<int>* entrySlots, ZVector<int>* exitParameterSlots) {
    if (entrySlots == nullptr || exitParameterSlots == nullptr) {
        assertionFailed("assertion failed: value is NULL", kUnit, kLineSlotsNull);
    }
    // Slot 0 holds "this" in an instance method, so its parameters begin at 1.
    i32 slot = isStatic ? 0 : 1;
    for (i32 i = 0; i < paramTypes.size; i++) {
        entrySlots->add(slot);
        exitParameterSlots->add(slot);
        // long and double take two slots. For an instance method with parameters (long, int) the
        // entry slots are 1 and 3.
        slot += typeWidth(paramTypes[i]);
    }
    const ZVectorSafe<CallbackParameter>* lists[] = {descriptor.onReturnParameters,
                                                     descriptor.onUncaughtExceptionParameters};
    ZVector<int> read;
    for (const ZVectorSafe<CallbackParameter>* list : lists) {
        // A probe may lack either exit callback and then has no parameter list for it.
        if (list == nullptr) continue;
        for (i32 i = 0; i < list->size; i++) {
            const CallbackParameter& p = (*list)[i];
            // Parameter numbers of callbacks count from 1, the lists here from 0. A number outside
            // the method's parameters is passed over.
            if (p.kind == CALLBACK_PARAM && p.index >= 1 && p.index <= paramTypes.size) {
                if (!contains(read, p.index - 1)) read.add(p.index - 1);
            } else if (p.kind == CALLBACK_PARAMS) {
                for (i32 k = 0; k < paramTypes.size; k++) {
                    if (!contains(read, k)) read.add(k);
                }
            }
        }
    }
    // A copy costs a local and code at entry, so it is requested just for parameters that are both
    // read at exit and overwritten. With (long, int) in an instance method, a store to slot 3 and
    // a callback reading parameter 2, the exit slots become 1 and -1.
    for (i32 i = 0; i < read.size; i++) {
        if (contains(storedLocals, (*entrySlots)[read[i]])) (*exitParameterSlots)[read[i]] = -1;
    }
}

// Works in phases. The locals are reserved and the entry and handler sequences generated while the
// body is still unchanged, then the total length is checked. Next the return sequences go into the
// body, and last the entry, body and handler are joined and the tables and frames adjusted. Each
// way out with false must come before the body is changed, since the caller takes false as "method
// left as it was".
bool instrumentMethod(ClassFile& classFile, MethodInfo* method, ProbeDescriptor& descriptor, i32 onEnterRef,
                      i32 onReturnRef, i32 onUncaughtExceptionRef, i32 instanceOfClassRef, i32 uptimeRef,
                      const ZString& onEnterReturnType) {
    if (method == nullptr) assertionFailed("assertion failed: value is NULL", kUnit, kLineMethodNull);
    CodeAttribute* code = method->getCodeAttribute();
    if (code == nullptr) assertionFailed("assertion failed: value is NULL", kUnit, kLineCodeNull);
    // The operands of a switch are padded to a multiple of four counted from the start of the
    // code. If the method has one, inserted code must have a length divisible by four, or the
    // padding would be wrong.
    const bool switchAligned = containsSwitch(code->getCode(), code->getCodeLength());
    const ZString returnType = method->getReturnType();
    ZVector<ZString> paramTypes;
    method->getParameterTypes(paramTypes);

    i32 onEnterResultLocal = -1;
    i32 startTimeLocal = -1;
    // The result of onEnter needs a local just when an exit callback uses it and there is a value
    // to keep.
    if (descriptor.onEnterResultUsed && !onEnterReturnType.equals("V")) {
        onEnterResultLocal = code->addLocal(VerificationType::fromDescriptor(onEnterReturnType, &classFile), true);
    }
    if (descriptor.methodTimeUsed) startTimeLocal = code->addLocal(VerificationType(ITEM_Long, -1), true);

    const bool constructor = method->getName().equals("<init>");
    i32 superCallEnd = -1;
    if (constructor) {
        // The offset refers to the code before the entry sequence is inserted. For other methods
        // it stays -1.
        superCallEnd = findConstructorSuperOrThisCall(classFile, code, nullptr);
        if (superCallEnd == -1) {
            logMessage(ZString("warning: no 'super' or 'this' call in a constructor: ") + methodText(classFile, method));
            // Locals reserved with addLocal are pending until the rewrite is certain. Each return
            // of false drops them, and each return of true applies them.
            code->dropPendingLocals();
            return false;
        }
        // A handler of ours must not cut into a try range around the call.
        if (code->findEnclosingRangeEnd(superCallEnd) < code->getCodeLength()) {
            logMessage(ZString("warning: 'super' or 'this' call inside a try block in a constructor: ") +
                       methodText(classFile, method));
            code->dropPendingLocals();
            return false;
        }
    }

    ZVector<int> storedLocals;
    // Must run before any sequence is inserted, so that the stores found are those of the method's
    // own body.
    collectStoredLocals(code, &storedLocals);
    {
        i32 slot = 0;
        // Collects the slots whose entry value holds through the whole body: "this" and the
        // parameters the body does not store to.
        if (!method->isStatic()) code->keptLocalSlots.add(slot++);
        for (i32 i = 0; i < paramTypes.size; i++) {
            if (!contains(storedLocals, slot)) code->keptLocalSlots.add(slot);
            slot += typeWidth(paramTypes[i]);
        }
    }
    if (!noSmtRestore() && code->mergeFrameLocals(superCallEnd)) {
        logMessage(ZString("smt_restore applied: ") + methodText(classFile, method));
    }
    ZVector<int> entrySlots;
    ZVector<int> exitParameterSlots;
    // exitParameterSlots now has -1 for each parameter that needs a copy. The loop below replaces
    // those marks before the handler and return sequences read the list.
    computeParameterSlots(descriptor, method->isStatic(), paramTypes, storedLocals, &entrySlots, &exitParameterSlots);

    // The entry sequence: parameter copies, onEnter, the start time.
    ByteCodeGenerator entry;
    i32 entryStack = 0;
    // The copies come first in the entry sequence, before onEnter and the body, so they hold the
    // values the caller passed. From here on the exit callbacks load the copy's slot.
    for (i32 i = 0; i < paramTypes.size; i++) {
        if (exitParameterSlots[i] != -1) continue;
        const i32 copy = code->addLocal(VerificationType::fromDescriptor(paramTypes[i], &classFile), true);
        emitLoad(entry, paramTypes[i], entrySlots[i]);
        emitStore(entry, paramTypes[i], copy);
        exitParameterSlots[i] = copy;
    }
    if (onEnterRef != -1) {
        // The local holds 0 while the onEnter sequence runs. The real start time is stored after
        // it, so the time onEnter takes does not count as time of the method.
        if (descriptor.methodTimeUsed) {
            if (startTimeLocal == -1) assertionFailed("assertion failed", kUnit, kLineStartTime);
            entry.code.add(OP_LCONST_0);
            entry.lstore(startTimeLocal);
        }
        emitEnterCallback(classFile, code, entry, descriptor, onEnterRef, onEnterResultLocal, instanceOfClassRef,
                          paramTypes, entrySlots, &entryStack, method, onEnterReturnType);
    }
    if (descriptor.methodTimeUsed) {
        if (uptimeRef == -1 || startTimeLocal == -1) assertionFailed("assertion failed", kUnit, kLineUptime);
        emitIndexed(entry, OP_INVOKESTATIC, uptimeRef);
        entry.lstore(startTimeLocal);
    }
    // Pads with nop instructions: an entry of 13 bytes becomes 16, and switches behind it keep
    // their alignment.
    if (switchAligned) {
        while (entry.getSize() % 4 != 0) entry.code.add(OP_NOP);
    }
    // The copies and the start time need two words at most.
    const i32 entryDepth = sequenceMaxDepth(classFile, entry, 0);
    // The depth reported by emitEnterCallback is compared with the one measured over the whole
    // sequence, and the larger is kept.
    if (entryStack < entryDepth) entryStack = entryDepth;

    ByteCodeGenerator handler;
    i32 handlerStack = 0;
    // The handler is generated apart and placed behind the body, where normal execution does not
    // run into it.
    if (onUncaughtExceptionRef != -1) {
        emitExceptionCallback(classFile, code, handler, descriptor, onUncaughtExceptionRef, onEnterResultLocal,
                              uptimeRef, startTimeLocal, instanceOfClassRef, paramTypes, exitParameterSlots,
                              &handlerStack, method, switchAligned, onEnterReturnType);
    }
    const i32 entryLength = entry.getSize();
    const i32 handlerLength = handler.getSize();
    // The sum is formed in 64 bits so that it cannot overflow. A body of 65000 bytes with 500 for
    // the entry and 36 for the handler gives 65536 and is refused; one byte less would pass.
    if (static_cast<i64>(code->getCodeLength()) + entryLength + handlerLength >= kMaxCodeLength) {
        warnNotInstrumented(classFile, method, descriptor, "(A)");
        code->dropPendingLocals();
        return false;
    }

    if (onReturnRef != -1) {
        ByteCodeGenerator returns;
        i32 returnStack = 0;
        emitReturnCallback(classFile, code, returns, descriptor, onReturnRef, onEnterResultLocal, uptimeRef,
                           startTimeLocal, instanceOfClassRef, paramTypes, exitParameterSlots, returnType,
                           &returnStack, method, switchAligned, onEnterReturnType);
        // The body has no entry or handler yet, so their combined length is passed along to be
        // counted against the limit. This is the last step that can fail.
        if (!insertInstrumentation(classFile, code, returnType, returns, entryLength + handlerLength, superCallEnd)) {
            warnNotInstrumented(classFile, method, descriptor, "(B)");
            code->dropPendingLocals();
            return false;
        }
        code->ensureMaxStack(returnStack);
    }
    // Without entry and handler there is nothing to join. The return sequences, if any, are
    // already in the body.
    if (entryLength == 0 && handlerLength == 0) {
        // The untyped locals of the return sequences stay taken.
        code->applyPendingLocals(0);
        return true;
    }

    // Assembly: the entry at insertAt, the handler after the body.
    i32 insertAt = 0;
    // Before the super() or this() call "this" is uninitialised, and the verifier does not let it
    // be passed to a callback or tested. If the entry or handler needs it, the entry goes behind
    // the call; otherwise it stands at the very start.
    if (constructor &&
        (descriptor.instanceOfClassName.length != 0 ||
         (onEnterRef != -1 && hasCallbackParameter(descriptor.onEnterParameters, CALLBACK_THIS)) ||
         (onUncaughtExceptionRef != -1 &&
          hasCallbackParameter(descriptor.onUncaughtExceptionParameters, CALLBACK_THIS)))) {
        insertAt = superCallEnd;
    }
    // Read again here, because the return sequences may have made the body longer since the first
    // check.
    const i32 oldLength = code->getCodeLength();
    const i32 handlerAt = oldLength;
    const i32 newLength = oldLength + entryLength + handlerLength;
    std::unique_ptr<u8[]> fresh(new u8[newLength > 0 ? newLength : 1]);
    const u8* old = code->getCode();
    for (i32 i = 0; i < insertAt; i++) fresh[i] = old[i];
    entry.copyTo(fresh.get() + insertAt);
    // The rest of the body moves up by the entry: with insertAt 4 and an entry of 8 bytes, the
    // byte at 4 lands at 12.
    for (i32 i = insertAt; i < oldLength; i++) fresh[i + entryLength] = old[i];
    if (entryLength != 0) code->ensureMaxStack(entryStack);
    if (handlerLength != 0) {
        handler.copyTo(fresh.get() + handlerAt + entryLength);
        const i32 throwable = classFile.getOrAddClass(classFile.getOrAddUtf8(ZString("java/lang/Throwable")));
        // Start, end and handler offset are given as if the entry were not inserted yet, and
        // shiftOffsets below moves them with the others. So the handler must be added before that
        // call. In a constructor the range begins behind the super() or this() call, since "this"
        // is not initialised before it.
        code->addExceptionHandler(constructor ? superCallEnd : 0, handlerAt, handlerAt,
                                  VerificationType(ITEM_Object, throwable));
        code->ensureMaxStack(handlerStack);
    }
    code->setCode(fresh.get(), newLength);

    // Where the super() or this() call ends in the finished code, which the frames need to tell an
    // uninitialised "this" from an initialised one.
    i32 ctorOffset = superCallEnd;
    if (entryLength != 0) {
        // The debugger's variable tables are optional attributes, so each may be missing.
        if (LocalVariableTableAttribute* lvt = code->getLocalVariableTable()) {
            shiftLocalVariablesAt(lvt->getEntries(), entryLength, insertAt);
        }
        if (LocalVariableTypeTableAttribute* lvtt = code->getLocalVariableTypeTable()) {
            shiftLocalVariablesAt(lvtt->getEntries(), entryLength, insertAt);
        }
        code->shiftOffsets(entryLength, insertAt);
        // If the entry has no branch target of its own but a handler exists, the end of the entry
        // is added as one, so that a frame is made where the body goes on.
        if (entry.getBranchTargets().size == 0 && handlerLength != 0) entry.branchTargets.add(entryLength);
        // An entry placed in front of the call pushes it back: with the call ending at 4 and an
        // entry of 8 bytes it now ends at 12. An entry placed behind the call leaves it at 4.
        if (constructor && insertAt == 0) ctorOffset = superCallEnd + entryLength;
        code->insertFrames(entry.getBranchTargets(), insertAt, VerificationType(), ctorOffset, false, nullptr);
    }
    if (handlerLength != 0) {
        const i32 throwable = classFile.getOrAddClass(classFile.getOrAddUtf8(ZString("java/lang/Throwable")));
        // The JVM clears the operand stack on entering a handler and pushes the exception, so the
        // frames here are given a Throwable. Their offsets count from the handler's final place,
        // behind the entry and the body.
        code->insertFrames(handler.getBranchTargets(), handlerAt + entryLength, VerificationType(ITEM_Object, throwable),
                           ctorOffset, true, nullptr);
    }
    // Comes last, when the code, the tables and the new frames are in place.
    code->applyPendingLocals(insertAt);
    return true;
}
