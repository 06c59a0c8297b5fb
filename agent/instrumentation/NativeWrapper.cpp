// Native method wrapping: a chosen native method becomes a Java method of
// the same name, access and descriptor whose body calls the native of the
// prefixed name ("$$ZOR$$" + name), which the JVM binds to the
// implementation of the unprefixed name. Being bytecode, the wrapper is
// then rewritten for tracing like any other method.
#include "instrumentation/NativeWrapper.h"

#include "classfile/ByteCodeGenerator.h"
#include "classfile/ClassFile.h"
#include "classfile/CodeAttribute.h"
#include "classfile/MethodInfo.h"
#include "database/ZMethod.h"
#include "foundation/AgentLog.h"
#include "foundation/CommonUtils.h"
#include "foundation/Fatal.h"
#include "foundation/SignatureUtil.h"
#include "instrumentation/Instrumentation.h"
#include "instrumentation/InstrumentationPasses.h"
#include "instrumentation/TracingSwitches.h"
#include "instrumentation/TransformerSwitches.h"
#include "state/JavaGlobals.h"

namespace {

const char* const kUnit = "NativeWrapper.cpp";
constexpr i32 kLineNotNative = 141;
constexpr i32 kLineBadDescriptor = 178;

// The annotation of the JVM's intrinsic candidates: the Java 9 to 15 name
// and the one of Java 16 and newer.
const char* const kIntrinsicCandidates[] = {"Ljdk/internal/HotSpotIntrinsicCandidate;",
                                            "Ljdk/internal/vm/annotation/IntrinsicCandidate;"};

ZVector<ZString>* disabledPrefixes = nullptr;

// The list is parsed on the first call and kept from then on, so later changes to the settings do
// not reach a running agent.
const ZVector<ZString>& disabledNativeClassPrefixes() {
    if (disabledPrefixes == nullptr) {
        disabledPrefixes = new ZVector<ZString>();
        parseListLines(disabledPrefixes, readSettingsFile(ZString(), "disable_natives.txt", defaultDisableNativesText));
    }
    return *disabledPrefixes;
}

// Plain text prefixes are compared, without regard to package or name borders: an entry "a/Foo"
// covers a/Foo, a/FooBar and a/Foo$Inner alike.
bool isDisabledClass(const ZString& className) {
    const ZVector<ZString>& prefixes = disabledNativeClassPrefixes();
    for (i32 i = 0; i < prefixes.size; i++) {
        if (className.startsWith(prefixes[i].text)) return true;
    }
    return false;
}

bool isIntrinsicCandidate(const MethodInfo& method) {
    for (const char* annotation : kIntrinsicCandidates) {
        if (method.hasAnnotation(ZString(annotation))) return true;
    }
    return false;
}

// The two wrapped values differ only in wrapNativeMethods: WRAPPED_SYSTEM_SPECIAL keeps a method
// wrapped even when it is annotated as an intrinsic candidate and such candidates are switched
// off.
enum Choice { NOT_WRAPPED, WRAPPED, WRAPPED_SYSTEM_SPECIAL };

// The choice by class and name, before the intrinsic-candidate test.
Choice chooseNative(const ZString& className, const ZString& name) {
    const TracingSwitches& s = tracingSwitches();
    // Natives of System are settled completely in this block: three names can be wrapped, the
    // others never reach the general rules below.
    if (className.equals("java/lang/System")) {
        if (ourIsIbm) return NOT_WRAPPED;
        if (name.equals("arraycopy")) return WRAPPED_SYSTEM_SPECIAL;
        // This switch and the next have opposite senses: currentTimeMillis is wrapped unless its
        // switch is set, nanoTime only if its switch is set.
        if (name.equals("currentTimeMillis")) return s.skipCurrentTimeMillis ? NOT_WRAPPED : WRAPPED_SYSTEM_SPECIAL;
        if (name.equals("nanoTime")) return s.withNanoTime ? WRAPPED_SYSTEM_SPECIAL : NOT_WRAPPED;
        return NOT_WRAPPED;
    }
    // Of Object's natives only wait can pass, and only with its switch on; it then falls through
    // to WRAPPED at the end.
    if (className.equals("java/lang/Object") && !(name.equals("wait") && s.withWait)) return NOT_WRAPPED;
    if (name.equals("registerNatives") && className.startsWith("java/lang/")) return NOT_WRAPPED;
    if (ourIsIbm && (className.equals("java/lang/String") || className.startsWith("java/lang/reflect"))) {
        return NOT_WRAPPED;
    }
    if (className.equals("java/lang/Thread") &&
        (name.equals("isInterrupted") || name.equals("interruptedImpl") || name.equals("currentThread"))) {
        return NOT_WRAPPED;
    }
    return WRAPPED;
}

// Runs after the wrapper is made, but registers the method under its unprefixed name, which is the
// one callers still use. The descriptor is split here because the parameters and the return type
// are handed over separately, in Java notation.
void registerWrapped(ClassFile& classFile, MethodInfo& method) {
    ZString javaClass, parameters, returnType;
    javaTypeNameOf(javaClass, classFile.getClassName());
    descriptorToJavaParameters(parameters, method.getDescriptor());
    javaTypeNameOf(returnType, method.getReturnType());
    getMethodId(javaClass, method.getName(), parameters, returnType, classFile.getSourceFile(), true);
}

// The return instruction of a descriptor and the words it returns.
void returnOf(const ZString& descriptor, i32* opcode, i32* words) {
    // A descriptor has a single ')', so the character after it decides the return type.
    // "(I)Ljava/lang/String;" contains ")L" and gives areturn (176) with one word, "(I)J" gives
    // lreturn (173) with two. The last branch, ireturn (172), serves int, boolean, byte, char and
    // short, which all travel as int.
    const char* d = descriptor.text;
    if (ZString::endsWith(d, ")V")) {
        *opcode = 177, *words = 0;
    } else if (ZString::indexOf(d, descriptor.length, ")L", 2) != -1 ||
               ZString::indexOf(d, descriptor.length, ")[", 2) != -1) {
        *opcode = 176, *words = 1;
    } else if (ZString::endsWith(d, ")D")) {
        *opcode = 175, *words = 2;
    } else if (ZString::endsWith(d, ")J")) {
        *opcode = 173, *words = 2;
    } else if (ZString::endsWith(d, ")F")) {
        *opcode = 174, *words = 1;
    } else {
        *opcode = 172, *words = 1;
    }
}

// Loads every parameter of the descriptor from its slot; returns the slots
// used (the receiver included).
i32 loadParameters(ByteCodeGenerator& g, const ZString& descriptor, bool isStatic) {
    // Counts the next free local slot and, equally, the stack words pushed so far. For an instance
    // method with "(IJLjava/lang/String;)V" the code is aload_0, iload_1, lload_2, aload 4, and
    // the result is 5.
    i32 slots = 0;
    if (!isStatic) {
        g.code.add(42);  // aload_0
        slots = 1;
    }
    // Slots 0 to 3 have one-byte load instructions with consecutive opcodes, so iload from slot 2
    // is 26 + 2 = 28. Higher slots need the opcode and an operand byte; one byte is enough because
    // the JVM limits a method's arguments to 255 words.
    auto load = [&](i32 longForm, i32 shortForm) {
        if (slots <= 3) {
            g.code.add(static_cast<u8>(shortForm + slots));
        } else {
            g.code.add(static_cast<u8>(longForm));
            g.code.add(static_cast<u8>(slots));
        }
    };
    const char* d = descriptor.text;
    i32 i = d[0] == '(' ? 1 : 0;
    while (i < descriptor.length && d[i] != ')') {
        const char c = d[i];
        if (c == 'B' || c == 'C' || c == 'I' || c == 'S' || c == 'Z') {
            load(21, 26);
            slots += 1;
            i++;
        } else if (c == 'F') {
            load(23, 34);
            slots += 1;
            i++;
        } else if (c == 'J') {
            // A long or double fills two slots, so the parameter after it starts two further on.
            load(22, 30);
            slots += 2;
            i++;
        } else if (c == 'D') {
            load(24, 38);
            slots += 2;
            i++;
        } else if (c == 'L' || c == '[') {
            const i32 start = i;
            while (i < descriptor.length && d[i] == '[') i++;
            bool valid = i < descriptor.length;
            if (valid && d[i] == 'L') {
                while (i < descriptor.length && d[i] != ';') i++;
                valid = i < descriptor.length;
            } else if (valid) {
                valid = i > start && ZString::indexOf("BCDFIJSZ", 8, d + i, 1) != -1;
            }
            if (!valid) fatalError(ZString("Invalid descriptor: ") + ZString(d + start), kUnit, kLineBadDescriptor);
            load(25, 42);
            slots += 1;
            i++;
        } else {
            fatalError(ZString("Invalid descriptor: ") + ZString(d + i), kUnit, kLineBadDescriptor);
        }
    }
    return slots;
}

}  // namespace

void logSkippedNative(MethodInfo& method, const char* reason) {
    if (!transformerSwitches().hookDebug) return;
    ZString line = ZString("-n ") + method.getName();
    if (reason != nullptr) line = line + " " + reason;
    logMessage(line);
}

void logSkippedNativeClass(ClassFile& classFile) {
    if (!transformerSwitches().hookDebug) return;
    ZVector<MethodInfo*>& methods = classFile.getMethods();
    for (i32 i = 0; i < methods.size; i++) {
        // One line stands for the whole class, so the first native found ends the search; a class
        // without natives logs nothing.
        if (methods[i]->isNative()) {
            logMessage("-n");
            return;
        }
    }
}

void createNativeWrapper(ClassFile& classFile, MethodInfo* method) {
    if (method == nullptr || !method->isNative() || method->getCodeAttribute() != nullptr) {
        assertionFailed("assertion failed", kUnit, kLineNotNative);
    }
    const ZString name = method->getName();
    const ZString descriptor = method->getDescriptor();
    // Read before clearNative below, so that the prefixed method is created with the native flag
    // still set.
    const i32 access = method->getAccessFlags();
    const ZString prefixedName = nativeMethodPrefix + name;
    classFile.getOrAddMethod(prefixedName, descriptor, access);
    const i32 owner = classFile.getOrAddClass(classFile.getOrAddUtf8(classFile.getClassName()));
    const i32 descriptorIndex = classFile.getOrAddUtf8(descriptor);
    const i32 nameIndex = classFile.getOrAddUtf8(prefixedName);
    const i32 ref = classFile.getOrAddMethodRef(owner, nameIndex, descriptorIndex);

    i32 returnOpcode = 0;
    i32 returnWords = 0;
    returnOf(descriptor, &returnOpcode, &returnWords);
    ByteCodeGenerator g;
    const bool isStatic = method->isStatic();
    const i32 slots = loadParameters(g, descriptor, isStatic);
    // Picks invokestatic, invokespecial for a private method, or invokevirtual. The two bytes that
    // follow are the constant pool index, high byte first: index 300 is written as 1, 44.
    g.code.add(static_cast<u8>(isStatic ? 184 : method->isPrivate() ? 183 : 182));
    g.code.add(static_cast<u8>(ref >> 8));
    g.code.add(static_cast<u8>(ref));
    g.code.add(static_cast<u8>(returnOpcode));

    // A class without any method body lacks the "Code" text the new
    // attribute names.
    classFile.getOrAddUtf8(ZString("Code"));
    // The class file format forbids a Code attribute on a native method, so the flag has to go
    // when the body arrives.
    method->clearNative();
    CodeAttribute* code = method->addCodeAttribute();
    // The arguments are consumed by the call before its result is pushed, so the larger of the two
    // is enough. A static "()J" needs 2 stack words and no locals, a static "(JJ)I" needs 4 of
    // each.
    code->incMaxStack(returnWords > slots ? returnWords : slots);
    code->incMaxLocals(slots);
    code->initFrames(&classFile, method);
    g.installInto(code);
}

// True means that at least one method was wrapped and the class file has changed.
bool wrapNativeMethods(ClassFile& classFile) {
    const ZString& className = classFile.getClassName();
    if (isDisabledClass(className)) {
        logSkippedNativeClass(classFile);
        return false;
    }
    const TracingSwitches& s = tracingSwitches();
    const bool debug = transformerSwitches().hookDebug;
    bool result = false;
    ZVector<MethodInfo*>& methods = classFile.getMethods();
    // Taken before the loop because each wrapper may append its prefixed native to this same list;
    // a live bound would reach those and wrap them again.
    const i32 count = methods.size;
    for (i32 i = 0; i < count; i++) {
        MethodInfo* method = methods[i];
        if (!method->isNative()) continue;
        const Choice choice = chooseNative(className, method->getName());
        if (choice == NOT_WRAPPED) {
            logSkippedNative(*method, nullptr);
            continue;
        }
        // The annotations are searched only if the answer can matter, either to leave the method
        // out or to log it.
        const bool lookedAt = !s.withIntrinsicCandidates || s.intrinsicCandidatesDebug || debug;
        if (lookedAt && isIntrinsicCandidate(*method)) {
            // A candidate that gets past this test is logged and still wrapped, as arraycopy is
            // with candidates switched off.
            if (!s.withIntrinsicCandidates && choice != WRAPPED_SYSTEM_SPECIAL) {
                logSkippedNative(*method, "intrinsicCandidate");
                continue;
            }
            logMessage(ZString("intrinsicCandidate: ") + method->getName());
        }
        result = true;
        if (debug) logMessage(ZString("N ") + method->getName());
        createNativeWrapper(classFile, method);
        registerWrapped(classFile, *methods[i]);
    }
    return result;
}
