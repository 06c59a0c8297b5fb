// The JVMTI ClassFileLoadHook: the phase rule, the class name, whether the
// natives are to be wrapped, and the boundary around the transformer.
#include "instrumentation/Instrumentation.h"

#include <cstring>

#include "classfile/ClassFile.h"
#include "foundation/AgentLog.h"
#include "foundation/CriticalSection.h"
#include "foundation/Fatal.h"
#include "foundation/JavaGlobals.h"
#include "instrumentation/TransformerSwitches.h"
#include "state/JavaGlobals.h"
#include "state/Options.h"

namespace {

const char* const kUnit = "Instrumentation.cpp";
constexpr i32 kLineNullName = 566;
constexpr i32 kLineNoJni = 585;
constexpr i32 kLineModifiers = 597;
constexpr i32 kLineMethodName = 599;
constexpr i32 kLineBoundary = 631;

// On a redefinition while attached or on Java 9 and newer: the natives are
// wrapped again only when the JVM still shows a wrapped native.
bool shouldWrapRedefined(JNIEnv* jni, jclass klass, const ZString& name) {
    // The JVM can reject a redefinition whose methods differ from those of the loaded class, so
    // the new bytes need the prefixed natives just when the loaded class has them. A name outside
    // the set needs no JVMTI query.
    if (!wrappedClasses.contains(name)) return false;
    if (jni == nullptr) assertionFailed("assertion failed: value is NULL", kUnit, kLineNoJni);
    const bool debug = transformerSwitches().hookDebug;
    jint count = 0;
    jmethodID* methods = nullptr;
    const jvmtiError error = mainEnv->GetClassMethods(klass, &count, &methods);
    // A failed query is not fatal: the redefinition goes on without wrapping, and the reason is
    // logged only in debug mode.
    if (error != JVMTI_ERROR_NONE) {
        if (debug) {
            ZString line = ZString("warning: h_w_m: redefining ") + name + ": failed to obtain methods: ";
            line.append(static_cast<int>(error));
            logMessage(line);
        }
        return false;
    }
    bool wrapped = false;
    for (jint i = 0; i < count && !wrapped; i++) {
        jint modifiers = 0;
        checkJvmtiError(mainEnv->GetMethodModifiers(methods[i], &modifiers), kUnit, kLineModifiers);
        // 0x100 is the native modifier; wrapping leaves the prefixed method native, so other
        // methods need no name lookup.
        if ((modifiers & 0x100) == 0) continue;
        char* methodName = nullptr;
        checkJvmtiError(mainEnv->GetMethodName(methods[i], &methodName, nullptr, nullptr), kUnit, kLineMethodName);
        // One hit decides, and the loop condition then ends the search after this name has been
        // released.
        wrapped = std::strstr(methodName, nativeMethodPrefix.text) != nullptr;
        jvmtiDeallocate(methodName);
    }
    jvmtiDeallocate(methods);
    if (debug) {
        logMessage(ZString("h_w_m: redefining ") + name + ": shouldWrap=" + (wrapped ? "1" : "0"));
    }
    return wrapped;
}

// The disabling option wins over everything else. A first load is wrapped, and so is a
// redefinition before Java 9 without bit 0x400; the remaining redefinitions depend on what the JVM
// shows.
bool shouldWrapClass(JNIEnv* jni, jclass classBeingRedefined, const ZString& name) {
    if (ourOptions.disableNatives) return false;
    if (classBeingRedefined == nullptr) return true;
    if ((capabilityWord & 0x400) == 0 && !ourIsJava9orNewer) return true;
    return shouldWrapRedefined(jni, classBeingRedefined, name);
}

// The class's own name, for a class delivered without one; empty when the
// bytes are not a class the model can read (logged).
ZString nameFromBytes(jint length, const unsigned char* bytes) {
    // The text NULL serves only as the name in the skip message. This parse yields just the class
    // name; instrumentClass parses the bytes again.
    const std::unique_ptr<ClassFile> classFile = readClassOrSkip(ZString("NULL"), length, bytes);
    return classFile == nullptr ? ZString() : classFile->getClassName();
}

// Fills className as soon as the name is known, so that the hook can name the class if a later
// step throws.
void transform(JNIEnv* jni, jclass classBeingRedefined, const char* name, jint length, const unsigned char* bytes,
               jint* newLength, unsigned char** newBytes, ZString& className) {
    // Without an environment the phase counts as live, so the early-class rule below does not
    // apply.
    jvmtiPhase phase = JVMTI_PHASE_LIVE;
    if (mainEnv != nullptr) mainEnv->GetPhase(&phase);
    const bool debug = transformerSwitches().hookDebug;
    if (ourIsJava9orNewer && phase == JVMTI_PHASE_PRIMORDIAL) {
        if (debug) logMessage(ZString("ClassFileLoadHook: [2] ") + ZString::stringOrEmpty(name) + " - skipped early class");
        return;
    }
    if (debug) {
        ZString line("ClassFileLoadHook: [");
        line.append(static_cast<int>(phase));
        logMessage(line + "] " + ZString::stringOrEmpty(name));
    }
    if (name != nullptr) {
        className = ZString(name);
    } else if (classBeingRedefined != nullptr) {
        fatalError(ZString("NULL class name is unexpected for a class being redefined"), kUnit, kLineNullName);
    } else {
        className = nameFromBytes(length, bytes);
        // readClassOrSkip has already logged the reason, so the class is passed over without
        // another message.
        if (className.length == 0) return;
    }
    const bool shouldWrap = shouldWrapClass(jni, classBeingRedefined, className);
    instrumentClass(className, length, bytes, newLength, newBytes, shouldWrap, false);
}

}  // namespace

void JNICALL classFileLoadHook(jvmtiEnv*, JNIEnv* jni, jclass classBeingRedefined, jobject, const char* name,
                               jobject, jint classDataLength, const unsigned char* classData,
                               jint* newClassDataLength, unsigned char** newClassData) {
    // Held until the hook returns, because the passes share unsynchronised state such as
    // wrappedClasses, the dump counter and the statistics.
    ScopedLock lock(&ourLock, "Instrumentation.cpp:548");
    *newClassDataLength = 0;
    *newClassData = nullptr;
    // Declared outside the try block so that the handler can still read a name taken from the
    // bytes.
    ZString className;
    // The caller is the JVM, and a C++ exception must not unwind into its frames.
    try {
        transform(jni, classBeingRedefined, name, classDataLength, classData, newClassDataLength, newClassData,
                  className);
    } catch (...) {
        // Building and logging the report can throw as well, and that must not prevent the outputs
        // from being reset below.
        try {
            reportCaughtException(kUnit, kLineBoundary);
            // Prefers the name the JVM passed, then the one read from the bytes; NULL is shown
            // when the failure came before either was known.
            const ZString shown = name != nullptr ? ZString(name) : className.length != 0 ? className : ZString("NULL");
            logMessage(ZString("warning: the previous exception happened while processing ") + shown);
        } catch (...) {
            // Nothing more can be reported; the class still loads unchanged.
        }
        // The class loads as it was; new bytes made before the failure go back.
        if (*newClassData != nullptr && mainEnv != nullptr) mainEnv->Deallocate(*newClassData);
        *newClassDataLength = 0;
        *newClassData = nullptr;
    }
}
