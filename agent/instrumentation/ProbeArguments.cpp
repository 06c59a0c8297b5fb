/*
 * Emits the bytecode that moves values between an instrumented method's local slots and the
 * operand stack, choosing instructions by field descriptor. familyOf sorts a type into a family,
 * and the load, store, return and default-value emitters switch on it. The argument emitters build
 * on these: they push one parameter, an Object[] of them all or a constant, and add to the
 * caller's stack count. Constants are looked up or added in the class file as the code is emitted,
 * so the class file passed must be the one that owns the code.
 */
#include "instrumentation/ProbeArguments.h"

#include "classfile/ByteCodeGenerator.h"
#include "classfile/CallbackParameter.h"
#include "classfile/ClassFile.h"
#include "classfile/MethodInfo.h"
#include "foundation/Fatal.h"
#include "foundation/SignatureUtil.h"

namespace {

const char* const kUnit = kLoggerInstrumenterUnit;
// Given to assertionFailed together with kUnit; the switch defaults below pass their numbers as
// literals.
constexpr i32 kLineEmptyType = 1404;
constexpr i32 kLineParamNumber = 1470;
constexpr i32 kLineConvertEmpty = 1452;

// Opcodes written as raw bytes. Loads and stores are missing because they go through the
// generator's own methods. OP_ICONST_0 and OP_IRETURN also serve as bases to which a value or a
// family is added.
constexpr i32 OP_ACONST_NULL = 1;
constexpr i32 OP_ICONST_0 = 3;
constexpr i32 OP_LCONST_0 = 9;
constexpr i32 OP_FCONST_0 = 11;
constexpr i32 OP_DCONST_0 = 14;
constexpr i32 OP_BIPUSH = 16;
constexpr i32 OP_SIPUSH = 17;
constexpr i32 OP_AALOAD = 50;
constexpr i32 OP_AASTORE = 83;
constexpr i32 OP_DUP = 89;
constexpr i32 OP_I2L = 133;
constexpr i32 OP_F2D = 141;
constexpr i32 OP_IRETURN = 172;
constexpr i32 OP_RETURN = 177;
constexpr i32 OP_INVOKEVIRTUAL = 182;
constexpr i32 OP_INVOKESTATIC = 184;
constexpr i32 OP_ANEWARRAY = 189;
constexpr i32 OP_CHECKCAST = 192;

// How one primitive is boxed by the static valueOf and unboxed by an instance method of its
// wrapper class.
struct Wrapper {
    char type;
    const char* className;
    const char* boxDescriptor;
    const char* unboxName;
    const char* unboxDescriptor;
};

constexpr Wrapper kWrappers[] = {
    {'B', "java/lang/Byte", "(B)Ljava/lang/Byte;", "byteValue", "()B"},
    {'C', "java/lang/Character", "(C)Ljava/lang/Character;", "charValue", "()C"},
    {'D', "java/lang/Double", "(D)Ljava/lang/Double;", "doubleValue", "()D"},
    {'F', "java/lang/Float", "(F)Ljava/lang/Float;", "floatValue", "()F"},
    {'I', "java/lang/Integer", "(I)Ljava/lang/Integer;", "intValue", "()I"},
    {'J', "java/lang/Long", "(J)Ljava/lang/Long;", "longValue", "()J"},
    {'S', "java/lang/Short", "(S)Ljava/lang/Short;", "shortValue", "()S"},
    {'Z', "java/lang/Boolean", "(Z)Ljava/lang/Boolean;", "booleanValue", "()Z"},
};

// Compares the first character only. Reference types begin with 'L' or '[' and void is 'V', none
// of which is in the table, so they give null.
const Wrapper* wrapperOf(const ZString& type) {
    if (type.length == 0) return nullptr;
    for (const Wrapper& w : kWrappers) {
        if (w.type == type.text[0]) return &w;
    }
    return nullptr;
}

// The families of the type-driven instructions.
enum Family { INT_FAMILY, LONG_FAMILY, FLOAT_FAMILY, DOUBLE_FAMILY, REF_FAMILY, VOID_FAMILY, NO_FAMILY };

// References are tested before the length because their descriptors may be longer than one
// character; any other type of more than one character has no family.
Family familyOf(const ZString& type) {
    if (type.length == 0) assertionFailed("assertion failed", kUnit, kLineEmptyType);
    if (isReferenceType(type)) return REF_FAMILY;
    if (type.length != 1) return NO_FAMILY;
    switch (type.text[0]) {
        case 'B':
        case 'C':
        case 'I':
        case 'S':
        case 'Z':
            return INT_FAMILY;
        case 'J':
            return LONG_FAMILY;
        case 'F':
            return FLOAT_FAMILY;
        case 'D':
            return DOUBLE_FAMILY;
        case 'V':
            return VOID_FAMILY;
        default:
            return NO_FAMILY;
    }
}

// Being noreturn, it lets the switches in functions that return a width end in a default case
// without a return.
[[noreturn]] void unexpectedType(const char* what, const ZString& type, i32 line) {
    fatalError(ZString(what) + type, kUnit, line);
}

// Z is left out, so a boolean parameter is not converted to int or long; such a target gets the
// default 0.
bool isIntLike(const ZString& type) {
    return type.length == 1 && (type.text[0] == 'B' || type.text[0] == 'C' || type.text[0] == 'I' || type.text[0] == 'S');
}

}  // namespace

i32 typeWidth(const ZString& type) {
    switch (familyOf(type)) {
        case LONG_FAMILY:
        case DOUBLE_FAMILY:
            return 2;
        case VOID_FAMILY:
            return 0;
        default:
            return 1;
    }
}

bool isReferenceType(const ZString& type) {
    return type.length > 0 && (type.text[0] == '[' || type.text[0] == 'L');
}

i32 emitLoad(ByteCodeGenerator& out, const ZString& type, i32 slot) {
    switch (familyOf(type)) {
        case INT_FAMILY: out.iload(slot); return 1;
        case LONG_FAMILY: out.lload(slot); return 2;
        case FLOAT_FAMILY: out.fload(slot); return 1;
        case DOUBLE_FAMILY: out.dload(slot); return 2;
        case REF_FAMILY: out.aload(slot); return 1;
        default: unexpectedType("unexpected java type: ", type, 1412);
    }
}

// Returns the width before boxing because that is the peak: a long takes two stack slots until
// valueOf replaces it with one reference. emitLoad has already stopped on void and unknown types,
// so a boxing method exists for whatever primitive gets this far.
i32 emitLoadBoxed(ClassFile& classFile, ByteCodeGenerator& out, const ZString& type, i32 slot) {
    const i32 width = emitLoad(out, type, slot);
    if (!isReferenceType(type)) emitIndexed(out, OP_INVOKESTATIC, getBoxingMethodRef(classFile, type));
    return width;
}

void emitStore(ByteCodeGenerator& out, const ZString& type, i32 slot) {
    switch (familyOf(type)) {
        case INT_FAMILY: out.istore(slot); return;
        case LONG_FAMILY: out.lstore(slot); return;
        case FLOAT_FAMILY: out.fstore(slot); return;
        case DOUBLE_FAMILY: out.dstore(slot); return;
        case REF_FAMILY: out.astore(slot); return;
        default: unexpectedType("unexpected java type: ", type, 1421);
    }
}

i32 emitReturn(ByteCodeGenerator& out, const ZString& type) {
    const Family family = familyOf(type);
    switch (family) {
        case INT_FAMILY:
        case LONG_FAMILY:
        case FLOAT_FAMILY:
        case DOUBLE_FAMILY:
        case REF_FAMILY:
            // For "D" the family is 3, and 172 + 3 = 175 is dreturn.
            out.code.add(static_cast<u8>(OP_IRETURN + (family - INT_FAMILY)));
            return typeWidth(type);
        case VOID_FAMILY:
            out.code.add(OP_RETURN);
            return 0;
        default:
            unexpectedType("unexpected return type: ", type, 1430);
    }
}

i32 emitDefaultValue(ByteCodeGenerator& out, const ZString& type) {
    switch (familyOf(type)) {
        case INT_FAMILY: out.code.add(OP_ICONST_0); return 1;
        case LONG_FAMILY: out.code.add(OP_LCONST_0); return 2;
        case FLOAT_FAMILY: out.code.add(OP_FCONST_0); return 1;
        case DOUBLE_FAMILY: out.code.add(OP_DCONST_0); return 2;
        case REF_FAMILY: out.code.add(OP_ACONST_NULL); return 1;
        default: unexpectedType("unexpected java type: ", type, 1439);
    }
}

// Picks the shortest form: -1 gives opcode 2 (iconst_m1), 5 gives 8 (iconst_5), 100 takes bipush,
// and 200 becomes sipush 00 C8. Only 16 bits are written in the last form, so value must fit a
// signed short; the calls here pass parameter counts and indexes.
void emitIntConstant(ByteCodeGenerator& out, i32 value) {
    if (value >= -1 && value <= 5) {
        out.code.add(static_cast<u8>(OP_ICONST_0 + value));
    } else if (value >= -128 && value <= 127) {
        out.code.add(OP_BIPUSH);
        out.code.add(static_cast<u8>(value));
    } else {
        out.code.add(OP_SIPUSH);
        out.code.add(static_cast<u8>(value >> 8));
        out.code.add(static_cast<u8>(value));
    }
}

// The index is written high byte first, as class files require: 300 becomes 01 2C.
void emitIndexed(ByteCodeGenerator& out, i32 opcode, i32 index) {
    out.code.add(static_cast<u8>(opcode));
    out.code.add(static_cast<u8>(index >> 8));
    out.code.add(static_cast<u8>(index));
}

i32 methodRefOf(ClassFile& classFile, const char* className, const char* name, const char* descriptor) {
    const i32 classIndex = classFile.getOrAddClass(classFile.getOrAddUtf8(ZString(className)));
    return classFile.getOrAddMethodRef(classIndex, classFile.getOrAddUtf8(ZString(name)),
                                       classFile.getOrAddUtf8(ZString(descriptor)));
}

// "Ljava/lang/String;" has 18 characters and yields the 16 of java/lang/String. "[I" goes in
// whole, since an array's Class constant is named by its descriptor.
i32 classConstantOfType(ClassFile& classFile, const ZString& type) {
    if (type.length > 1 && type.text[0] == 'L' && type.text[type.length - 1] == ';') {
        return classFile.getOrAddClass(classFile.getOrAddUtf8(type.text + 1, type.length - 2));
    }
    return classFile.getOrAddClass(classFile.getOrAddUtf8(type));
}

// When there is no wrapper, -1 comes back before any constant is added to the pool.
i32 getBoxingMethodRef(ClassFile& classFile, const ZString& type) {
    const Wrapper* w = wrapperOf(type);
    return w == nullptr ? -1 : methodRefOf(classFile, w->className, "valueOf", w->boxDescriptor);
}

i32 getUnboxingMethodRef(ClassFile& classFile, const ZString& type) {
    const Wrapper* w = wrapperOf(type);
    return w == nullptr ? -1 : methodRefOf(classFile, w->className, w->unboxName, w->unboxDescriptor);
}

const char* wrapperClassName(const ZString& type) {
    const Wrapper* w = wrapperOf(type);
    return w == nullptr ? "" : w->className;
}

// Bytes, chars and shorts sit in local slots as ints, so iload reads them all. Pairs not listed
// lose the parameter's value: a long source for a double target pushes 0.0 and returns 2, without
// reading the slot.
i32 emitConvertedArgument(ByteCodeGenerator& out, const ZString& sourceType, const ZString& targetType, i32 slot) {
    if (sourceType.length == 0 || targetType.length == 0) {
        assertionFailed("assertion failed", kUnit, kLineConvertEmpty);
    }
    if (targetType.equals("I") && isIntLike(sourceType)) {
        out.iload(slot);
        return 1;
    }
    if (targetType.equals("J") && isIntLike(sourceType)) {
        out.iload(slot);
        out.code.add(OP_I2L);
        return 2;
    }
    if (targetType.equals("D") && sourceType.equals("F")) {
        out.fload(slot);
        out.code.add(OP_F2D);
        return 2;
    }
    return emitDefaultValue(out, targetType);
}

// paramTypes and slots run in parallel, one entry per parameter. *stack only grows, by the width
// of the value that is loaded or pushed, so a caller can add up several arguments in one counter.
void emitParamArgument(ClassFile& classFile, ByteCodeGenerator& out, i32 paramNumber, const CallbackParameter& target,
                       ZVector<ZString>& paramTypes, ZVector<int>& slots, i32* stack) {
    if (paramNumber < 0) assertionFailed("assertion failed", kUnit, kLineParamNumber);
    if (paramNumber >= paramTypes.size) {
        *stack += emitDefaultValue(out, target.type);
        return;
    }
    const ZString& source = paramTypes[paramNumber];
    const i32 slot = slots[paramNumber];
    // Tested before equality so that primitives get boxed; a reference of any class is loaded as
    // it is. For other reference targets the descriptors must be equal: a String parameter for a
    // CharSequence target pushes null.
    if (target.type.equals("Ljava/lang/Object;")) {
        *stack += emitLoadBoxed(classFile, out, source, slot);
    } else if (target.type == source) {
        *stack += emitLoad(out, source, slot);
    } else {
        *stack += emitConvertedArgument(out, source, target.type, slot);
    }
}

void emitParamsArray(ClassFile& classFile, ByteCodeGenerator& out, ZVector<ZString>& paramTypes, ZVector<int>& slots,
                     i32* stack) {
    const i32 n = paramTypes.size;
    emitIntConstant(out, n);
    emitIndexed(out, OP_ANEWARRAY, classFile.getOrAddClass(classFile.getOrAddUtf8(ZString("java/lang/Object"))));
    *stack += n == 0 ? 1 : 5;
    for (i32 i = 0; i < n; i++) {
        out.code.add(OP_DUP);
        emitIntConstant(out, i);
        emitLoadBoxed(classFile, out, paramTypes[i], slots[i]);
        out.code.add(OP_AASTORE);
    }
}

// For an int at index 0 this emits aload, iconst_0, aaload, checkcast Integer, intValue and
// istore. No more than two stack slots are in use at once, and since there is no stack argument,
// the caller has to allow for them.
void emitParamsWriteBack(ClassFile& classFile, ByteCodeGenerator& out, ZVector<ZString>& paramTypes,
                         ZVector<int>& slots, i32 arraySlot) {
    for (i32 i = 0; i < paramTypes.size; i++) {
        const ZString& type = paramTypes[i];
        out.aload(arraySlot);
        emitIntConstant(out, i);
        out.code.add(OP_AALOAD);
        if (isReferenceType(type)) {
            // aaload yields a plain Object, which the verifier would not accept as the parameter's
            // own type. At run time an element of the wrong class throws ClassCastException.
            emitIndexed(out, OP_CHECKCAST, classConstantOfType(classFile, type));
        } else {
            emitIndexed(out, OP_CHECKCAST,
                        classFile.getOrAddClass(classFile.getOrAddUtf8(ZString(wrapperClassName(type)))));
            // A null element for a primitive parameter throws NullPointerException here at run
            // time.
            emitIndexed(out, OP_INVOKEVIRTUAL, getUnboxingMethodRef(classFile, type));
        }
        emitStore(out, type, slots[i]);
    }
}

bool emitConstantArgument(i32 kind, ClassFile& classFile, MethodInfo* method, ByteCodeGenerator& out, i32* stack) {
    i32 index = -1;
    switch (kind) {
        case CALLBACK_METHOD_NAME:
            index = classFile.getOrAddString(method->getName());
            break;
        case CALLBACK_METHOD_SIGNATURE:
            index = classFile.getOrAddString(method->getDescriptor());
            break;
        case CALLBACK_METHOD_PARAMETER_TYPES: {
            ZString parameters;
            descriptorToJavaParameters(parameters, method->getDescriptor());
            index = classFile.getOrAddString(parameters);
            break;
        }
        case CALLBACK_CLASS_REF:
            index = classFile.getThisClassIndex();
            // ldc of a Class constant is legal only from class file version 49 on; newer classes
            // keep their version.
            if (classFile.getMajorVersion() < 49) classFile.setMajorVersion(49);
            break;
        default:
            // Returns ahead of the ldc and the stack update, so a caller can go on to try other
            // kinds of argument.
            return false;
    }
    out.ldc(index);
    *stack += 1;
    return true;
}

// "(IJ[DLjava/lang/String;)V" takes 1 + 2 + 1 + 1 = 5 slots: the length test keeps an array of
// double at one. The receiver of an instance method is not in the descriptor, so the caller must
// add its slot.
i32 countParameterSlots(const ZString& methodDescriptor) {
    i32 slots = 0;
    MethodInfo::forEachParameterType(methodDescriptor, [&](const char* type, i32 length, bool) {
        slots += length == 1 && (type[0] == 'J' || type[0] == 'D') ? 2 : 1;
    });
    return slots;
}

ZString descriptorReturnType(const ZString& methodDescriptor) {
    // Searching from the end finds the closing parenthesis without parsing the parameters: "(I)[J"
    // gives "[J".
    for (i32 i = methodDescriptor.length - 1; i >= 0; i--) {
        if (methodDescriptor.text[i] == ')') return methodDescriptor.substring(i + 1);
    }
    return ZString("V");
}
