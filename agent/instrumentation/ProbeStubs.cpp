// The bodies an inactive probe class gets: its callbacks do nothing and leave
// the instrumented methods as if they were not instrumented.
#include "instrumentation/ProbeStubs.h"

#include "classfile/ByteCodeGenerator.h"
#include "classfile/CallbackParameter.h"
#include "classfile/ClassFile.h"
#include "classfile/CodeAttribute.h"
#include "classfile/MethodInfo.h"
#include "foundation/Fatal.h"
#include "instrumentation/InstrumentationPasses.h"
#include "instrumentation/ProbeArguments.h"
#include "instrumentation/ProbeDescriptor.h"

namespace {

// The unit name and the kLine numbers are handed to assertionFailed and fatalError as the position
// to report. They are fixed values, so moving code in this file does not change what a failure
// reports.
const char* const kUnit = "ProbeStubs";
constexpr i32 kLineNothingStubbed = 41;
constexpr i32 kLineReturnValue = 88;
constexpr i32 kLineVoidExpected = 104;
constexpr i32 kLineThrown = 110;
constexpr i32 kLineExitThrown = 131;
constexpr i32 kLineExitValue = 143;
constexpr i32 kLineEnterType = 66;

// JVM opcodes in decimal, for the instructions that the stubs add to a body by number.
constexpr i32 OP_ACONST_NULL = 1;
constexpr i32 OP_ICONST_M1 = 2;
constexpr i32 OP_ICONST_0 = 3;
constexpr i32 OP_FCONST_0 = 11;
constexpr i32 OP_DCONST_0 = 14;
constexpr i32 OP_I2L = 133;
constexpr i32 OP_RETURN = 177;
constexpr i32 OP_ATHROW = 191;
constexpr i32 OP_IFNULL = 198;

// The slot in the static callback's locals of each parameter.
i32 slotOf(const ZVectorSafe<CallbackParameter>& parameters, i32 index) {
    i32 slot = 0;
    // A long or double takes two slots and the other types one; a static method has no receiver,
    // so counting starts at 0. With parameter types J, I, D, index 2 gives 2 + 1 = 3.
    for (i32 i = 0; i < index; i++) slot += typeWidth(parameters[i].type);
    return slot;
}

// The index of the first (or the last) parameter of the kind, with the type
// when given; -1 when there is none.
i32 findParameter(const ZVectorSafe<CallbackParameter>* parameters, i32 kind, const ZString* type, bool last) {
    i32 found = -1;
    if (parameters == nullptr) return -1;
    // Without last, the scan stops at the first match; with it, a later match overwrites found.
    // The type must equal the whole type string, so a parameter of a supertype does not match.
    for (i32 i = 0; i < parameters->size; i++) {
        const CallbackParameter& p = (*parameters)[i];
        if (p.kind != kind || (type != nullptr && !(p.type == *type))) continue;
        found = i;
        if (!last) break;
    }
    return found;
}

void install(ClassFile& classFile, MethodInfo* method, ByteCodeGenerator& body, i32 maxStack) {
    CodeAttribute* code = method->getCodeAttribute();
    body.installInto(code);
    // The locals are sized from the descriptor alone, so a stub body may use no local beyond its
    // parameters. maxStack is the caller's own count and has to cover the deepest point of the
    // body.
    code->resetForNewBody(&classFile, method, countParameterSlots(method->getDescriptor()), maxStack);
}

}  // namespace

void stubOnEnter(ClassFile& classFile, MethodInfo* method) {
    const ZString type = method->getReturnType();
    ByteCodeGenerator body;
    // C is unsigned and Z holds 0 or 1, so -1 fits neither and they get 0 below.
    if (type.equals("B") || type.equals("I") || type.equals("S")) {
        body.code.add(OP_ICONST_M1);
    } else if (type.equals("J")) {
        // No one-byte instruction pushes the long -1, so the int is pushed and widened with its
        // sign: one stack word, then two.
        body.code.add(OP_ICONST_M1);
        body.code.add(OP_I2L);
    } else if (type.equals("C") || type.equals("Z")) {
        body.code.add(OP_ICONST_0);
    } else if (type.equals("F")) {
        body.code.add(OP_FCONST_0);
    } else if (type.equals("D")) {
        body.code.add(OP_DCONST_0);
    } else if (isReferenceType(type)) {
        body.code.add(OP_ACONST_NULL);
    } else if (!type.equals("V")) {
        fatalError(ZString("unexpected java type: ") + type, kUnit, kLineEnterType);
    }
    // A void onEnter arrives here with nothing pushed. The width of the returned value also serves
    // as the maximum stack, since the body pushes just that value.
    const i32 width = emitReturn(body, type);
    install(classFile, method, body, width);
}

void stubOnReturn(ClassFile& classFile, MethodInfo* method, ProbeDescriptor& descriptor) {
    const ZString type = method->getReturnType();
    ByteCodeGenerator body;
    if (type.equals("V")) {
        body.code.add(OP_RETURN);
        install(classFile, method, body, 0);
        return;
    }
    const i32 index = findParameter(descriptor.onReturnParameters, CALLBACK_RETURN_VALUE, &type, false);
    if (index < 0) assertionFailed("assertion failed", kUnit, kLineReturnValue);
    const i32 width = emitLoad(body, type, slotOf(*descriptor.onReturnParameters, index));
    emitReturn(body, type);
    install(classFile, method, body, width);
}

void stubOnUncaughtException(ClassFile& classFile, MethodInfo* method, ProbeDescriptor& descriptor) {
    ByteCodeGenerator body;
    if (!descriptor.discardThrownException) {
        // Here the instrumented method rethrows by itself and takes no result from the callback,
        // so a bare return is a complete body and the callback must be void.
        if (!method->getReturnType().equals("V")) assertionFailed("assertion failed", kUnit, kLineVoidExpected);
        body.code.add(OP_RETURN);
        install(classFile, method, body, 0);
        return;
    }
    const ZVectorSafe<CallbackParameter>* parameters = descriptor.onUncaughtExceptionParameters;
    const i32 index = findParameter(parameters, CALLBACK_THROWN_EXCEPTION, nullptr, false);
    if (index < 0) assertionFailed("assertion failed", kUnit, kLineThrown);
    // athrow ends the body whatever the return type is, so a non-void callback needs no return
    // instruction after it.
    body.aload(slotOf(*parameters, index));
    body.code.add(OP_ATHROW);
    install(classFile, method, body, 1);
}

void stubOnExit(ClassFile& classFile, MethodInfo* method, ProbeDescriptor& descriptor) {
    // onExit finds both its thrown exception and its return value in the onUncaughtException list.
    // When exceptions are discarded and the type is J, the body is: aload t, ifnull L, aload t,
    // athrow, L: lload v, lreturn.
    const ZVectorSafe<CallbackParameter>* parameters = descriptor.onUncaughtExceptionParameters;
    const ZString type = method->getReturnType();
    ByteCodeGenerator body;
    i32 maxStack = 0;
    if (descriptor.discardThrownException) {
        const i32 thrown = findParameter(parameters, CALLBACK_THROWN_EXCEPTION, nullptr, true);
        if (thrown < 0) assertionFailed("assertion failed", kUnit, kLineExitThrown);
        const i32 slot = slotOf(*parameters, thrown);
        body.aload(slot);
        // A null exception means there is nothing to rethrow, so control goes on to the return.
        // ifnull pops the reference, which is why it is loaded again for athrow and why the stack
        // is empty at the target.
        body.branch(OP_IFNULL);
        body.aload(slot);
        body.code.add(OP_ATHROW);
        body.resolveBranch();
        maxStack = 1;
    }
    if (!type.equals("V")) {
        const i32 value = findParameter(parameters, CALLBACK_RETURN_VALUE, &type, true);
        if (value < 0) assertionFailed("assertion failed", kUnit, kLineExitValue);
        // The sum is an upper bound: for J it gives 1 + 2 = 3, although the exception and the
        // value are not on the stack together.
        maxStack += emitLoad(body, type, slotOf(*parameters, value));
    }
    emitReturn(body, type);
    install(classFile, method, body, maxStack < 1 && descriptor.discardThrownException ? 1 : maxStack);
    if (descriptor.discardThrownException) {
        // The target of ifnull needs a stack map frame for the verifier; the other stubs are
        // straight-line code and need none. The frame goes into the installed code, so install has
        // to run first.
        method->getCodeAttribute()->insertFrames(body.getBranchTargets(), 0, VerificationType(), -1, false, nullptr);
    }
}

void stubProbeCallbacks(ProbeDescriptor& descriptor, ClassFile& classFile) {
    bool stubbed = false;
    ZVector<MethodInfo*>& methods = classFile.getMethods();
    for (i32 i = 0; i < methods.size; i++) {
        MethodInfo* method = methods[i];
        // Abstract and native methods have no code attribute, hence no body to replace.
        if (method == nullptr || method->getCodeAttribute() == nullptr || !method->isStatic()) continue;
        const ZString& name = method->getName();
        if (name.equals("onEnter")) {
            stubOnEnter(classFile, method);
        } else if (name.equals("onReturn")) {
            stubOnReturn(classFile, method, descriptor);
        } else if (name.equals("onUncaughtException")) {
            stubOnUncaughtException(classFile, method, descriptor);
        } else if (name.equals("onExit")) {
            stubOnExit(classFile, method, descriptor);
        } else {
            // Other static methods, such as a class initializer, keep their bodies and do not
            // count as stubbed.
            continue;
        }
        stubbed = true;
    }
    if (!stubbed) assertionFailed("assertion failed", kUnit, kLineNothingStubbed);
}
