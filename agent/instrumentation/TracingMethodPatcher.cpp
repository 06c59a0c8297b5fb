// The method patcher of the tracing and allocation rewrite: the scan for
// insertion sites, the assembly of the new code with fixed branches and
// tables, the prologue, and the trivial-method test.
#include "instrumentation/TracingMethodPatcher.h"

#include <cstdint>
#include <cstring>
#include <memory>

#include "classfile/ClassFile.h"
#include "classfile/CodeAttribute.h"
#include "classfile/ConstantInterfaceMethodRefInfo.h"
#include "classfile/ConstantMethodRefInfo.h"
#include "classfile/LineNumberTableAttribute.h"
#include "classfile/LocalVariableTableAttribute.h"
#include "classfile/LocalVariableTypeTableAttribute.h"
#include "classfile/MethodInfo.h"
#include "classfile/SwitchDetector.h"
#include "database/CodePointStorage.h"
#include "database/CountingSupport.h"
#include "database/DB.h"
#include "database/ZMethod.h"
#include "foundation/AgentLog.h"
#include "foundation/Fatal.h"
#include "foundation/SignatureUtil.h"
#include "instrumentation/CodeWalk.h"
#include "instrumentation/NewOpCodeDetector.h"
#include "instrumentation/OffsetTable.h"
#include "instrumentation/ProbeArguments.h"
#include "instrumentation/RetransformExclusion.h"
#include "instrumentation/TracingSequences.h"
#include "instrumentation/TracingSwitches.h"
#include "instrumentation/TransformerSwitches.h"
#include "state/JavaGlobals.h"

namespace {

const char* const kUnit = "TracingMethodPatcher.cpp";
constexpr i32 kLineNoCode = 212;
constexpr i32 kLineWrongOpcode = 262;
constexpr i32 kLineUnexpectedKind = 371;
constexpr i32 kLinePrimitive = 431;

// The JVM requires the code of a method to be shorter than 65536 bytes, so 65535 is the largest
// length that passes.
constexpr i32 kMaxCodeLength = 65536;
constexpr i32 kExtraStack = 6;

constexpr i32 OP_LAST_LOAD = 45;  // aload_3: 1 .. 45 push constants and locals
constexpr i32 OP_ILOAD = 21;
constexpr i32 OP_ALOAD = 25;
constexpr i32 OP_DUP = 89;
constexpr i32 OP_IFEQ = 153;
constexpr i32 OP_GOTO = 167;
constexpr i32 OP_IRETURN = 172;
constexpr i32 OP_RETURN = 177;
constexpr i32 OP_GETSTATIC = 178;
constexpr i32 OP_INVOKEVIRTUAL = 182;
constexpr i32 OP_INVOKESPECIAL = 183;
constexpr i32 OP_INVOKESTATIC = 184;
constexpr i32 OP_INVOKEINTERFACE = 185;
constexpr i32 OP_INVOKEDYNAMIC = 186;
constexpr i32 OP_NEW = 187;
constexpr i32 OP_NEWARRAY = 188;
constexpr i32 OP_ANEWARRAY = 189;
constexpr i32 OP_ARRAYLENGTH = 190;
constexpr i32 OP_CHECKCAST = 192;
constexpr i32 OP_INSTANCEOF = 193;
constexpr i32 OP_WIDE = 196;
constexpr i32 OP_MULTIANEWARRAY = 197;
constexpr i32 OP_IFNULL = 198;
constexpr i32 OP_IFNONNULL = 199;
constexpr i32 OP_GOTO_W = 200;

const char* const kJspServiceDescriptor =
    "(Ljavax/servlet/http/HttpServletRequest;Ljavax/servlet/http/HttpServletResponse;)V";

// Logged once per process.
bool obfuscationWarningPending = true;

// The names a method's log lines use.
struct MethodNames {
    // The three reference members point at strings held elsewhere, so a MethodNames must not
    // outlive the class file and method it was made from.
    const ZString& className;
    ZString javaClass;
    const ZString& name;
    const ZString& descriptor;
    ZString parameters;

    MethodNames(ClassFile& classFile, MethodInfo& method)
        : className(classFile.getClassName()), name(method.getName()), descriptor(method.getDescriptor()) {
        javaTypeNameOf(javaClass, className);
        descriptorToJavaParameters(parameters, descriptor);
    }
    // javaClass + "." + name + parameters
    ZString qualified() const { return javaClass + "." + name + parameters; }
};

// The allocated-class id: the method id of the pseudo method "<<init>>" of
// the allocated type.
i32 allocatedClassId(const ZString& typeDescriptorOrName) {
    // Accepts a descriptor or an internal name, since the conversion handles both: "[I" becomes
    // "int[]" and "java/lang/String" becomes "java.lang.String".
    ZString javaName;
    javaTypeNameOf(javaName, typeDescriptorOrName);
    return getMethodId(javaName, ZString("<<init>>"), ZString("()"), ZString("void"));
}

// The codes are the operand values the JVM defines for newarray, 4 to 11. Any other value is
// fatal.
const char* primitiveArrayDescriptor(i32 code) {
    switch (code) {
        case 4: return "[Z";
        case 5: return "[C";
        case 6: return "[F";
        case 7: return "[D";
        case 8: return "[B";
        case 9: return "[S";
        case 10: return "[I";
        case 11: return "[J";
        default: {
            ZString message("unexpected primitive type: ");
            message.append(code);
            fatalError(message, kUnit, kLinePrimitive);
        }
    }
}

i32 classIdOfArray(ClassFile& classFile, const u8* code, i32 pc, i32 opcode) {
    // The three array instructions name their type differently. newarray has a one-byte type code;
    // anewarray names the element class, so a bracket is put in front; multianewarray names the
    // array type itself. Thus anewarray of java/lang/String is recorded as "java.lang.String[]",
    // and multianewarray of "[[I" as "int[][]".
    if (opcode == OP_NEWARRAY) return allocatedClassId(ZString(primitiveArrayDescriptor(code[pc + 1])));
    const ZString& name = classFile.getClassNameAt(codeU2(code, pc + 1));
    return allocatedClassId(opcode == OP_ANEWARRAY ? ZString("[") + name : name);
}

// The insertion sites of a method, in code order, and the bytes they add.
class SiteScan {
public:
    // Parallel lists: the same index in types, oldOffsets, newOffsets, lengths, data and
    // initDescriptors describes one site, so add() has to append to all of them.
    ZVector<int> types;
    ZVector<int> oldOffsets;
    ZVector<int> newOffsets;
    ZVector<int> lengths;
    ZVector<int> data;
    i32 inserted = 0;
    // Growth of the offset map from an old offset on (prefix sums later).
    std::unique_ptr<i32[]> growth;

    // The extra entry takes the growth behind the last instruction. The array starts zeroed
    // because add() accumulates into it.
    SiteScan(i32 oldLength, bool switchAligned) : growth(new i32[oldLength + 1]()), aligned(switchAligned) {}

    // The descriptor of the <init> call of a type-6 site (null for the others).
    ZVector<const ZString*> initDescriptors;
    // The locals the receiver copies of type-6 sites store arguments in.
    i32 argumentSlots = 0;

    // These lengths must match what the emit functions write, since every later offset is computed
    // from them. A switch pads its operands to a four-byte boundary counted from the method's
    // start, so a method that contains one uses the aligned callback length; an allocation call
    // has the same length in both cases.
    i32 insertedLength(i32 type) const {
        switch (type) {
            case SITE_RETURN:
            case SITE_CALL: return aligned ? kCallbackAlignedLength : kCallbackLength;
            default: return kAllocationCallLength;
        }
    }

    // before: bytes that go before the instruction besides the type's own
    // (the receiver copy of a type-6 site).
    void add(i32 type, i32 pc, i32 length, i32 value, i32 before = 0) {
        types.add(type);
        oldOffsets.add(pc);
        newOffsets.add(pc + inserted);
        lengths.add(length);
        data.add(value);
        initDescriptors.add(nullptr);
        const i32 n = insertedLength(type) + before;
        inserted += n;
        // Growth is booked at the end of the instruction, not at its start, so a branch to the
        // instruction lands on the bytes inserted before it. For a first site at 5, with length 3
        // and 10 added bytes, the new offset is 5, map[5] stays 5 and map[8] becomes 18.
        growth[pc + length] += n;
    }

private:
    bool aligned;
};

// The news waiting for their <init> call: kind, allocated-class id and the
// constant-pool index of the class.
class PendingNews {
public:
    PendingNews() : kinds(32), classIds(32), classIndexes(32) {}
    bool empty() const { return kinds.size == 0; }
    void push(i32 kind, i32 classId, i32 classIndex) {
        kinds.add(kind);
        classIds.add(classId);
        classIndexes.add(classIndex);
    }
    // The <init> of a class initialises the newest pending new of that class
    // (javac nests them: the newest of all); an <init> of another class (the
    // super() or this() call of a constructor) leaves them. Removes the
    // entry; false when there is none.
    bool take(ClassFile& classFile, const ZString& initClass, i32* kind, i32* classId) {
        // Searching from the end matters when one class is nested in itself: in new Foo(new Foo())
        // the inner constructor call comes first and takes the second entry, leaving the first for
        // the outer call.
        for (i32 i = kinds.size - 1; i >= 0; i--) {
            if (!(classFile.getClassNameAt(classIndexes[i]) == initClass)) continue;
            *kind = kinds[i];
            *classId = classIds[i];
            // The same index leaves all three lists, which keeps them parallel; the entry need not
            // be the last one.
            kinds.removeRange(i, i + 1);
            classIds.removeRange(i, i + 1);
            classIndexes.removeRange(i, i + 1);
            return true;
        }
        return false;
    }

private:
    ZVector<int> kinds;
    ZVector<int> classIds;
    ZVector<int> classIndexes;
};

// Whether the instruction at pc, right after new; dup, begins the
// constructor's arguments or is the constructor call itself: it pushes
// without taking anything, so the code's copy stays below the receiver.
bool beginsArguments(const u8* code, i32 length, i32 pc) {
    const i32 op = opcodeAt(code, length, pc);
    // 1 to 45 covers the constants, ldc forms and local loads. The array loads from 46 on take
    // operands from the stack and do not qualify.
    if (op >= 1 && op <= OP_LAST_LOAD) return true;
    if (op == OP_WIDE) {
        const i32 widened = opcodeAt(code, length, pc + 1);
        // wide also prefixes stores, iinc and ret, so the widened opcode has to be one of the
        // loads.
        return widened >= OP_ILOAD && widened <= OP_ALOAD;
    }
    // With only uninitialised references on top of the stack, a static or dynamic call at this
    // point can have no arguments. An invokespecial here is the constructor call of an
    // argument-free new.
    return op == OP_GETSTATIC || op == OP_NEW || op == OP_INVOKESTATIC || op == OP_INVOKEDYNAMIC ||
           op == OP_INVOKESPECIAL;
}

// new takes three bytes, so the dup is expected at pc + 3 and the first argument at pc + 4. The
// sequence 187, 89, 27 (new, dup, iload_1) counts as copied by the code; without the dup, or with
// another instruction after it, the copy has to be made just before the constructor call.
void scanNew(ClassFile& classFile, const u8* code, i32 length, i32 pc, PendingNews& pending) {
    const i32 classIndex = codeU2(code, pc + 1);
    const i32 classId = allocatedClassId(classFile.getClassNameAt(classIndex));
    const bool copiedByCode = opcodeAt(code, length, pc + 3) == OP_DUP && beginsArguments(code, length, pc + 4);
    pending.push(copiedByCode ? NEW_COPIED_BY_CODE : NEW_COPIED_AT_INIT, classId, classIndex);
}

// The owner, name and descriptor of a Methodref or InterfaceMethodref entry.
struct MethodRef {
    const ZString& owner;
    const ZString& name;
    const ZString& descriptor;
};

// Any tag but Methodref is treated as an InterfaceMethodref, so the caller must have ruled out all
// other entries.
MethodRef methodRefOf(const ConstantPoolInfo* entry, u32 tag, const ConstantPool& pool) {
    if (tag == CONSTANT_Methodref) {
        const auto* ref = static_cast<const ConstantMethodRefInfo*>(entry);
        return {ref->getClassName(pool), ref->getName(pool), ref->getDescriptor(pool)};
    }
    const auto* ref = static_cast<const ConstantInterfaceMethodRefInfo*>(entry);
    return {ref->getClassName(pool), ref->getName(pool), ref->getDescriptor(pool)};
}

// Turns a constructor call into an allocation site if a new of the same class is waiting for it.
// The kind noted at the new decides whether the receiver copy already lies on the stack or must be
// inserted.
void scanConstructorCall(ClassFile& classFile, const MethodNames& names, const u8* code, i32 pc, SiteScan& sites,
                         PendingNews& pending) {
    const ConstantPool& pool = classFile.getConstantPool();
    const i32 index = codeU2(code, pc + 1);
    // Index 0 is never a valid pool entry; it and indexes beyond the pool yield tag 0, which ends
    // in the warning rather than an out-of-range read.
    const ConstantPoolInfo* entry = index > 0 && index < pool.size ? pool[index] : nullptr;
    const u32 tag = entry == nullptr ? 0 : entry->getTag();
    if (tag != CONSTANT_Methodref && tag != CONSTANT_InterfaceMethodref) {
        ZString line = ZString("warning: INVOKESPECIAL in ") + names.className + ": unexpected tag ";
        line.append(static_cast<i32>(tag));
        logMessage(line);
        return;
    }
    const MethodRef ref = methodRefOf(entry, tag, pool);
    // invokespecial also serves private and superclass method calls, which create no object.
    if (!ref.name.equals("<init>")) return;
    i32 kind = 0;
    i32 classId = 0;
    if (!pending.take(classFile, ref.owner, &kind, &classId)) return;
    if (kind == NEW_COPIED_BY_CODE) {
        sites.add(SITE_INIT_AFTER_DUP, pc, 3, classId);
    } else if (kind == NEW_COPIED_AT_INIT) {
        const ZString& descriptor = ref.descriptor;
        sites.add(SITE_INIT_OF_COPY, pc, 3, classId, receiverCopyLength(descriptor));
        // Refers to the string behind the reference, not to ref itself, which ends with this
        // function. It is read again when the sites are emitted, after more constants have been
        // added to the pool.
        sites.initDescriptors.peek() = &descriptor;
        const i32 slots = countParameterSlots(descriptor);
        // Sites share the same spare locals, so the largest need decides: two sites that need 2
        // and 5 slots reserve 5.
        if (slots > sites.argumentSlots) sites.argumentSlots = slots;
    } else {
        ZString message("unexpected instruction kind ");
        message.append(kind);
        fatalError(message, kUnit, kLineUnexpectedKind);
    }
}

// Walks the old code: branch operands into the table, sites into the list.
void scanCode(ClassFile& classFile, const MethodNames& names, const u8* code, i32 length, bool allocation,
              bool tracing, bool withLines, SiteScan& sites, OffsetTable& branches) {
    // News and constructor calls are paired in bytecode order, without following branches.
    PendingNews pending;
    i32 pc = 0;
    while (pc < length) {
        const i32 opcode = code[pc];
        const i32 n = instructionLengthAt(code, length, pc, kUnit, kLineWrongOpcode);
        addBranchOperands(branches, code, pc, n);
        if (opcode >= OP_IRETURN && opcode <= OP_RETURN) {
            if (tracing) sites.add(SITE_RETURN, pc, n, 0);
        } else if (opcode == OP_INVOKEVIRTUAL || opcode == OP_INVOKESTATIC || opcode == OP_INVOKEINTERFACE ||
                   opcode == OP_INVOKEDYNAMIC) {
            if (tracing && withLines) sites.add(SITE_CALL, pc, n, 0);
        } else if (opcode == OP_INVOKESPECIAL) {
            if (tracing && withLines) sites.add(SITE_CALL, pc, n, 0);
            // One invokespecial can yield two sites. The line site has to be added first: its
            // bytes then count in the running total, so the allocation site's new offset lies
            // behind them.
            if (allocation && !pending.empty()) scanConstructorCall(classFile, names, code, pc, sites, pending);
        } else if (opcode == OP_NEW) {
            // The verifier does not let an uninitialised object be passed to a method, so a new
            // only leaves an entry here and its site is made at the constructor call.
            if (allocation) scanNew(classFile, code, length, pc, pending);
        } else if (opcode == OP_NEWARRAY || opcode == OP_ANEWARRAY || opcode == OP_MULTIANEWARRAY) {
            // An array is usable as soon as its instruction has run, so its site needs no waiting
            // entry.
            if (allocation) sites.add(SITE_ARRAY, pc, n, classIdOfArray(classFile, code, pc, opcode));
        }
        pc += n;
    }
}

// Lines for allocation sites and line callbacks, from the old offsets.
i32 lineAt(const LineNumberTableAttribute* lines, i32 pc) { return lines == nullptr ? 0 : lines->getLineNumber(pc); }

void shiftLocalTables(CodeAttribute* code, i32 delta) {
    if (LocalVariableTableAttribute* t = code->getLocalVariableTable()) shiftLocalVariables(t->getEntries(), delta);
    if (LocalVariableTypeTableAttribute* t = code->getLocalVariableTypeTable()) {
        shiftLocalVariables(t->getEntries(), delta);
    }
}

// Must agree with the number of bytes the prologue emitters write, because the body is copied in
// right behind them. The offset of a switch modulo four decides its padding, so methods with a
// switch have lengths of their own.
i32 prologueLength(bool tracing, bool withAllocationLocal, bool switchAligned) {
    if (!tracing) return withAllocationLocal ? kAllocationPrologueLength : 0;
    if (switchAligned) return withAllocationLocal ? kEntryPrologueAlignedAllocLength : kEntryPrologueAlignedLength;
    return withAllocationLocal ? kEntryPrologueAllocLength : kEntryPrologueLength;
}

// Large methods get line callbacks only while CPU tracing runs; their
// classes are retransformed when that changes.
bool keepLinesOfLargeMethod(const MethodNames& names, i32 oldLength) {
    // These classes cannot be retransformed later to gain line calls, so they get them now, and
    // they stay out of the set below.
    if (isNonRetransformableClass(names.javaClass)) return true;
    // True when bits 4 and 8 are set and bit 0x1000 is clear: 0xC gives true, while 0x4 and 0x100C
    // give false.
    const bool tracingOn = (statusWord & 0x100C) == 0xC;
    // Recorded for both answers, because a change of the tracing state alters the wanted code in
    // either direction. The set is shared, so ourLock must be held.
    largeMethodClasses.add(names.javaClass);
    ZString line(tracingOn ? "tracing=on" : "tracing=off");
    line.append(": large method: ");
    line.append(oldLength);
    logMessage(line + " " + names.qualified());
    return tracingOn;
}

// Whether the method gets allocation callbacks, by the detector's verdict.
bool allocationAfterDetection(const MethodNames& names, const u8* code, i32 length) {
    const i32 verdict = NewOpCodeDetector::detect(code, length);
    switch (verdict) {
        case NewOpCodeDetector::ALLOCATES: return true;
        case NewOpCodeDetector::OBFUSCATED_KNOWN: {
            // The one-time warning appears only when the callbacks are kept; the debug line is
            // written for either outcome.
            const bool allocation = !tracingSwitches().disableObfuscatedAllocations;
            if (allocation && obfuscationWarningPending) {
                obfuscationWarningPending = false;
                logMessage("warning: obfuscated bytecode of a known type was detected");
            }
            if (transformerSwitches().hookDebug) logMessage(ZString("bci: obfuscated bytecode: ") + names.qualified());
            return allocation;
        }
        default: return false;
    }
}

}  // namespace

// Builds the new code in local buffers and commits it only once branches and size are known to
// fit. The sites are inserted first, with an old-to-new offset map; the prologue then goes in
// front as a uniform shift. False means that nothing is to be inserted or that the code does not
// fit, and *nothingToInsert tells which. After a failure the method's code is unchanged, so the
// caller can try again without lines.
bool patchMethod(i32 methodId, ClassFile& classFile, MethodInfo& method, i32 entryRef, i32 exitRef, i32 lineRef,
                 i32 initRef, bool allocation, bool tracing, bool* nothingToInsert) {
    if (nothingToInsert != nullptr) *nothingToInsert = false;
    CodeAttribute* code = method.getCodeAttribute();
    if (code == nullptr) assertionFailed("assertion failed: value is NULL", kUnit, kLineNoCode);
    const TracingSwitches& switches = tracingSwitches();
    const MethodNames names(classFile, method);
    const i32 oldLength = code->getCodeLength();
    std::unique_ptr<u8[]> oldCode(new u8[oldLength > 0 ? oldLength : 1]);
    std::memcpy(oldCode.get(), code->getCode(), static_cast<size_t>(oldLength));
    const LineNumberTableAttribute* lines = code->getLineNumberTable();

    bool withLines = !switches.disableLines && lines != nullptr && lineRef != -1;
    // A class initialiser keeps its line calls whatever its length: it runs at most once per
    // class, so adding them by a later retransformation would come too late.
    if (withLines && oldLength >= switches.largeMethodLength && !names.name.equals("<clinit>")) {
        withLines = keepLinesOfLargeMethod(names, oldLength);
    }
    if (withLines && !switches.jspWithLines && names.name.equals("_jspService") &&
        names.descriptor.equals(kJspServiceDescriptor)) {
        withLines = false;
        if (transformerSwitches().hookDebug) logMessage(ZString("-lines (jsp_method): ") + names.qualified());
    }
    const bool switchAligned = containsSwitch(oldCode.get(), oldLength);
    // The verdict can only withdraw allocation callbacks, never add them. With tracing on, the
    // method is still rewritten for entry and exit.
    if (allocation) allocation = allocationAfterDetection(names, oldCode.get(), oldLength);
    // Nothing to insert: the method stays as it is and is not reported as
    // rewritten.
    if (!allocation && !tracing) {
        if (nothingToInsert != nullptr) *nothingToInsert = true;
        return false;
    }

    // Both locals stay pending until the outcome is known: each later return goes through
    // dropPendingLocals() or applyPendingLocals().
    const i32 allocationLocal = allocation ? code->addLocal(VerificationType(ITEM_Integer, -1), true) : -1;
    const i32 tracingLocal = tracing ? code->addLocal(VerificationType(ITEM_Long, -1), true) : -1;

    SiteScan sites(oldLength, switchAligned);
    OffsetTable branches;
    scanCode(classFile, names, oldCode.get(), oldLength, allocation, tracing, withLines, sites, branches);
    // Above the added locals, outside every frame (Top there): the arguments
    // the receiver copies put aside.
    i32 argumentLocal = -1;
    for (i32 i = 0; i < sites.argumentSlots; i++) {
        const i32 slot = code->addLocal(VerificationType(), false);
        // The first slot is kept as the base that emitReceiverCopy() is given for each site; it
        // stays -1 when no site needs spare locals.
        if (argumentLocal == -1) argumentLocal = slot;
    }

    // The old-to-new map (one entry more for the end of the code).
    std::unique_ptr<i32[]> map(new i32[oldLength + 1]);
    i32 grown = 0;
    for (i32 i = 0; i <= oldLength; i++) {
        // A running sum turns the growth at single offsets into a shift for every offset. With 9
        // old bytes and growth[8] at 10, map[7] is 7, map[8] is 18 and map[9] is 19.
        grown += sites.growth[i];
        map[i] = i + grown;
    }
    // Has to come before the copies below, which take the branch operands from oldCode. A failure
    // is only noted here; the loops still run on buffers that are then dropped.
    bool ok = fixBranchOffsets(branches, oldCode.get(), map.get(), oldLength);
    const i32 newLength = oldLength + sites.inserted;
    std::unique_ptr<u8[]> newCode(new u8[newLength > 0 ? newLength : 1]());
    // The bytes of an instruction at a site land at the start of its inserted sequence for now.
    // The loop below writes over them and puts the instruction in its final place: with 10 bytes
    // before it, one mapped to 5 ends up at 15.
    for (i32 i = 0; i < oldLength; i++) newCode[map[i]] = oldCode[i];

    i32 methodIdConst = 0;
    i32 callCounterConst = 0;
    if (tracing) {
        methodIdConst = classFile.getOrAddInteger(methodId);
        // The counter's address becomes a constant of the class, so it is valid only in this
        // process and the counter must not move or be freed while the rewritten code can run.
        callCounterConst =
            classFile.getOrAddLong(static_cast<i64>(reinterpret_cast<intptr_t>(counterAddress(methodId, callCounters))));
    }
    for (i32 s = 0; s < sites.types.size; s++) {
        const i32 type = sites.types[s];
        const i32 oldOffset = sites.oldOffsets[s];
        const i32 newOffset = sites.newOffsets[s];
        const i32 length = sites.lengths[s];
        const i32 value = sites.data[s];
        // Read by old offset, which works because the line table is not remapped until after this
        // loop.
        const i32 line = lineAt(lines, oldOffset);
        i32 pre = emitBeforeInstruction(type, exitRef, lineRef, methodIdConst, tracingLocal, newCode.get(), newOffset,
                                        line, switchAligned);
        if (type == SITE_INIT_OF_COPY) {
            // The receiver copy goes directly before the constructor call, and its length joins
            // pre so that the instruction and the callback after it land behind it.
            pre += emitReceiverCopy(*sites.initDescriptors[s], argumentLocal, newCode.get(), newOffset + pre);
        }
        i32 classConst = 0;
        i32 addressConst = 0;
        // Return and call sites carry 0 and need no class constants. For an allocation, the value
        // is the id of the pseudo method, whose record gives the class; the counter belongs to the
        // pair of code point and class.
        if (value != 0) {
            classConst = classFile.getOrAddInteger(value);
            const i32 classNameId = ourDb->methodTable->record(value, true)->classId;
            long long* address =
                counterAddress(allocPointIndex(static_cast<i32>(codePointOf(methodId, line)), classNameId),
                               allocObjectCounters);
            addressConst = classFile.getOrAddLong(static_cast<i64>(reinterpret_cast<intptr_t>(address)));
        }
        emitAfterInstruction(type, initRef, newCode.get(), newOffset + pre + length, allocationLocal, classConst,
                             addressConst, line);
        std::memcpy(newCode.get() + newOffset + pre, oldCode.get() + oldOffset, static_cast<size_t>(length));
    }

    const i32 prologue = prologueLength(tracing, allocationLocal != -1, switchAligned);
    // The prologue is counted before anything is committed. A body of 65500 bytes with a 36-byte
    // prologue reaches 65536 and is refused.
    if (static_cast<i64>(newLength) + prologue >= kMaxCodeLength) ok = false;
    if (!ok) {
        // Withdraws the locals reserved above, so that a second try does not add its own on top of
        // them.
        code->dropPendingLocals();
        return false;
    }
    code->setCode(newCode.get(), newLength);
    code->incMaxStack(kExtraStack);
    // The map covers only the inserted sites. The prologue's shift is applied separately below, so
    // the two steps must not be merged or swapped without rebuilding the map.
    code->remapOffsets(map.get(), oldLength);
    remapLocalVariableTables(code, map.get(), oldLength, newLength);

    std::unique_ptr<u8[]> withPrologue(new u8[newLength + prologue]);
    if (tracing) {
        emitEntryPrologue(entryRef, methodIdConst, callCounterConst, tracingLocal, withPrologue.get(), 0,
                          allocationLocal, switchAligned);
    } else {
        // Without tracing, allocation must still be on, since the early return above took the
        // other case; allocationLocal is therefore a real slot here.
        emitAllocationPrologue(withPrologue.get(), 0, allocationLocal);
    }
    // Branch operands are relative, so moving the whole body by one distance leaves them valid.
    std::memcpy(withPrologue.get() + prologue, newCode.get(), static_cast<size_t>(newLength));
    code->setCode(withPrologue.get(), newLength + prologue);
    shiftLocalTables(code, prologue);
    code->shiftOffsets(prologue, 0);
    code->incMaxStack(kExtraStack);
    code->applyPendingLocals(0);
    return true;
}

// A method is trivial when it has at most 32 bytes and contains no backward branch, call,
// allocation or other refused opcode. The reason is 0 for trivial, -1 when all methods are to be
// instrumented, -2 for too long, -3 for a backward branch, and otherwise the refused opcode, such
// as 182 for invokevirtual. A getter of aload_0, getfield and ireturn takes 5 bytes and is
// trivial.
bool isTrivialMethod(MethodInfo& method, i32* reason) {
    i32 ignored = 0;
    i32& why = reason != nullptr ? *reason : ignored;
    if (tracingSwitches().instrumentAllMethods) {
        why = -1;
        return false;
    }
    const CodeAttribute* code = method.getCodeAttribute();
    const i32 length = code == nullptr ? 0 : code->getCodeLength();
    if (length > 32) {
        why = -2;
        return false;
    }
    if (length < 1) {
        why = 0;
        return true;
    }
    const u8* bytes = code->getCode();
    i32 pc = 0;
    while (pc < length) {
        const i32 opcode = bytes[pc];
        i32 n;
        if (opcode == OP_WIDE) {
            // 132 is iinc, whose wide form has a two-byte index and a two-byte constant; the other
            // wide forms have just the index.
            n = opcodeAt(bytes, length, pc + 1) == 132 ? 6 : 4;
        } else if ((opcode >= OP_IFEQ && opcode <= OP_GOTO) || opcode == OP_IFNULL || opcode == OP_IFNONNULL) {
            requireCodeBytes(pc, 3, length, kUnit, kLineWrongOpcode);
            // A negative offset jumps back and may form a loop, so even a short method could run
            // for long. Forward branches are accepted.
            if (codeS2(bytes, pc + 1) < 0) {
                why = -3;
                return false;
            }
            n = 3;
        } else if (opcode == OP_GOTO_W) {
            requireCodeBytes(pc, 5, length, kUnit, kLineWrongOpcode);
            if (codeS4(bytes, pc + 1) < 0) {
                why = -3;
                return false;
            }
            n = 5;
        } else if (opcode <= 107 || (opcode >= 116 && opcode <= 152) || (opcode >= OP_IRETURN && opcode <= 181) ||
                   opcode == OP_ARRAYLENGTH || opcode == OP_CHECKCAST || opcode == OP_INSTANCEOF) {
            // The accepted ranges leave out division and remainder (108 to 115), jsr, ret and the
            // switches (168 to 171), calls and allocations (182 to 189), athrow and the monitor
            // instructions.
            n = instructionLengthAt(bytes, length, pc, kUnit, kLineWrongOpcode);
        } else {
            why = opcode;
            return false;
        }
        requireCodeBytes(pc, n, length, kUnit, kLineWrongOpcode);
        pc += n;
    }
    why = 0;
    return true;
}
