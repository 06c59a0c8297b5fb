// The class pass of the tracing and allocation rewrite: the Callback method
// references, the choice of methods, their method ids, the rewrite of each
// (again without line callbacks when it does not fit) and the traced flags.
#include "classfile/ClassFile.h"
#include "classfile/MethodInfo.h"
#include "database/DB.h"
#include "database/Filter.h"
#include "database/ZMethod.h"
#include "foundation/AgentLog.h"
#include "foundation/Fatal.h"
#include "foundation/SignatureUtil.h"
#include "instrumentation/InstrumentationPasses.h"
#include "instrumentation/ProbeFilters.h"
#include "instrumentation/TracingMethodPatcher.h"
#include "instrumentation/TracingSwitches.h"
#include "instrumentation/TransformerSwitches.h"
#include "state/JavaGlobals.h"

namespace {

const char* const kUnit = "TracingClassPatcher.cpp";
constexpr i32 kLineNoDb = 96;

const char* const kCallbackClass = "com/zorvane/runtime/Callback";
const char* const kJspBase = "org/apache/jasper/runtime/HttpJspBase";

// Constant-pool indexes of the Callback methods that the inserted calls name; they belong to one
// class file and mean nothing in another.
struct CallbackRefs {
    i32 entry;
    i32 exit;
    i32 line;  // -1 in a JSP class
    i32 init;
};

i32 methodRef(ClassFile& classFile, i32 classIndex, const char* name, const char* descriptor) {
    const i32 descriptorIndex = classFile.getOrAddUtf8(ZString(descriptor));
    const i32 nameIndex = classFile.getOrAddUtf8(ZString(name));
    return classFile.getOrAddMethodRef(classIndex, nameIndex, descriptorIndex);
}

// Runs once per class, before the methods are looked at, so the pool gains these entries even if
// no method is rewritten afterwards.
CallbackRefs addCallbackRefs(ClassFile& classFile, bool jsp) {
    const i32 callback = classFile.getOrAddClass(classFile.getOrAddUtf8(ZString(kCallbackClass)));
    CallbackRefs refs;
    refs.entry = methodRef(classFile, callback, "zorMethodEntry", "(IJ)J");
    refs.exit = methodRef(classFile, callback, "zorMethodExit", "(IJ)V");
    refs.line = jsp ? -1 : methodRef(classFile, callback, "zorMethodLine", "(IJ)V");
    refs.init = methodRef(classFile, callback, "zorInit", "(Ljava/lang/Object;IISJ)I");
    return refs;
}

// Called only after a method was patched successfully. The record also takes the database's
// current generation as its stamp; a missing database is fatal.
void setTracedFlag(i32 methodId) {
    DB* db = ourDb;
    if (db == nullptr) assertionFailed("db is NULL", kUnit, kLineNoDb);
    MethodRecord* r = db->methodTable->record(methodId, true);
    r->flags |= METHOD_TRACED;
    r->stamp = db->generation;
}

ZString methodLogText(const ZString& className, MethodInfo& method) {
    return className + " " + method.getName() + " " + method.getDescriptor();
}

}  // namespace

// Returns true when at least one method was rewritten. False has three causes: nothing was asked
// for, no method needed a change, or a method did not fit. Only the last sets *tooLong, and it is
// never cleared here, so the caller has to initialise it. Methods patched before the one that did
// not fit stay changed in classFile.
bool patchClassForTracing(ClassFile& classFile, bool* tooLong, bool allocation, bool tracing) {
    if (!allocation && !tracing) return false;
    const bool debug = transformerSwitches().hookDebug;
    const ZString& className = classFile.getClassName();
    const ZString* superName = classFile.getSuperClassName();
    ZString javaClass;
    javaTypeNameOf(javaClass, className);
    const bool isObject = className.equals("java/lang/Object");
    // Only a direct subclass of the JSP base class counts. patchMethod() makes a separate test for
    // _jspService by name and descriptor, which does not depend on the superclass.
    const bool isJsp = !tracingSwitches().jspWithLines && superName != nullptr && superName->equals(kJspBase);
    if (isJsp && debug) logMessage(ZString("-lines (jsp_class): ") + javaClass);

    const CallbackRefs refs = addCallbackRefs(classFile, isJsp);
    const ZString sourceFile = classFile.getSourceFile();
    bool rewritten = false;
    ZVector<MethodInfo*>& methods = classFile.getMethods();
    for (i32 i = 0; i < methods.size; i++) {
        MethodInfo& method = *methods[i];
        // Abstract and native methods carry no code, so there is nothing to rewrite.
        if (method.getCodeAttribute() == nullptr) continue;
        const ZString& name = method.getName();
        if (isObject && (name.equals("<clinit>") || name.equals("finalize"))) continue;
        i32 reason = 0;
        // The trivial test comes first, then the filter, and only methods that pass both are given
        // a method id below.
        if (isTrivialMethod(method, &reason)) {
            if (debug) logMessage(ZString("-skip (should_skip): ") + javaClass + " " + name + " " + method.getDescriptor());
            continue;
        }
        if (debug) {
            ZString line("bci_TA (");
            line.append(reason);
            logMessage(line + "): " + javaClass + " " + name + " " + method.getDescriptor());
        }
        ZString parameters;
        descriptorToJavaParameters(parameters, method.getDescriptor());
        if (isFilteredOut(bciFilter, javaClass, name, parameters)) {
            const ZString line = ZString("-skip (bci_filter): ") + javaClass + "." + name + parameters;
            // The probe pass skips the method with the same line: one set per
            // class file writes it once.
            if (classFile.loggedMessages.add(line)) logMessage(line);
            continue;
        }
        ZString returnType;
        javaTypeNameOf(returnType, method.getReturnType());
        const i32 methodId = getMethodId(javaClass, name, parameters, returnType, sourceFile, method.isNative());
        bool nothingToInsert = false;
        // The first try includes line callbacks when the class has a line reference. A false
        // result is ambiguous by itself: nothingToInsert tells a method that needs no change from
        // one whose new code does not fit.
        bool ok = patchMethod(methodId, classFile, method, refs.entry, refs.exit, refs.line, refs.init, allocation,
                              tracing, &nothingToInsert);
        if (nothingToInsert) continue;
        // With refs.line at -1 the first try already went without line callbacks, so repeating it
        // would give the same result.
        if (!ok && refs.line != -1) {
            logMessage(ZString("warning: resulting bytecode is too long, trying a fallback: ") +
                       methodLogText(className, method));
            // Passing -1 drops the sites before calls but keeps entry, exit and allocation
            // callbacks. No flag is needed here: whether there is anything to insert does not
            // depend on the line reference, and the first try has settled it.
            ok = patchMethod(methodId, classFile, method, refs.entry, refs.exit, -1, refs.init, allocation, tracing);
        }
        if (!ok) {
            logMessage(ZString("warning: cannot instrument method because resulting bytecode is too long: ") +
                       methodLogText(className, method));
            *tooLong = true;
            return false;
        }
        setTracedFlag(methodId);
        rewritten = true;
    }
    return rewritten;
}
