// Choosing, method by method, where one probe's callbacks go in a class.
#include "instrumentation/LoggerInstrumenter.h"

#include "classfile/ClassFile.h"
#include "classfile/MethodInfo.h"
#include "database/DB.h"
#include "database/DBTable.h"
#include "database/Filter.h"
#include "database/ZMethod.h"
#include "foundation/AgentLog.h"
#include "foundation/CommonUtils.h"
#include "foundation/Fatal.h"
#include "foundation/SignatureUtil.h"
#include "instrumentation/InstrumentationPasses.h"
#include "instrumentation/ProbeArguments.h"
#include "instrumentation/ProbeDescriptor.h"
#include "instrumentation/ProbeFilters.h"
#include "instrumentation/Probes.h"
#include "instrumentation/TracingMethodPatcher.h"
#include "state/JavaGlobals.h"
#include "state/Options.h"

namespace {

const char* const kUnit = kLoggerInstrumenterUnit;
constexpr i32 kLineMethodNull = 87;
constexpr i32 kLineDb = 201;
constexpr i32 kLineMethodId = 202;

// The option is looked up on the first call and the answer kept, so a later change of the options
// has no effect here.
bool bciDebug() {
    static const bool enabled = ourOptions.isDebugEnabled("bci");
    return enabled;
}

// All four parts of method pattern p hold for the method.
bool patternHolds(ProbeDescriptor& d, i32 p, const ZString& name, const ZString& params,
                  const ZString& returnTypeName, MethodInfo* method) {
    // The pattern lists run in parallel: index p picks one entry from each, so they must have the
    // same order and length. The annotation is looked up last, when the three text patterns
    // already hold.
    return wildcardMatch(d.methodNamePatterns[p], name) && wildcardMatch(d.parameterPatterns[p], params) &&
           wildcardMatch(d.returnTypePatterns[p], returnTypeName) && method->hasAnnotation(d.methodAnnotations[p]);
}

// The class-level InstanceOf test: -1 nothing is instrumented, 0 no test at
// run time, 1 the injected code tests the instance.
i32 instanceOfCheck(ProbeDescriptor& d, ClassFile& classFile) {
    if (d.instanceOfClassName.length == 0) return 0;
    const ZString* superName = classFile.getSuperClassName();
    // A class without a superclass is java/lang/Object itself, which cannot be an instance of a
    // more specific class.
    if (superName == nullptr) return -1;
    // The relation is visible in the class file itself, so each instance passes and the injected
    // code can do without a test.
    if (classFile.getClassName() == d.instanceOfClassName || *superName == d.instanceOfClassName ||
        classFile.implementsInterface(d.instanceOfClassName)) {
        return 0;
    }
    // With Object as the direct superclass, a relation could come through interfaces alone.
    // Without any there is none, and java/lang/Thread is a class, so interfaces cannot lead to it.
    if (superName->equals("java/lang/Object") &&
        (d.instanceOfClassName.equals("java/lang/Thread") || !classFile.hasInterfaces())) {
        return -1;
    }
    // The relation may come from further up, which the class file does not show. For class A
    // extends B and the wanted class java/lang/Thread, B may or may not extend Thread, so the
    // decision is left to run time.
    return 1;
}

}  // namespace

bool instrumentClassForProbe(ProbeDescriptor& descriptor, ZVector<int>& inclusions, ZVector<int>& exclusions,
                             ClassFile& classFile) {
    const i32 check = instanceOfCheck(descriptor, classFile);
    if (check < 0) return false;
    const bool needsInstanceOfCheck = check > 0;
    // Filters, messages and method ids use the dotted form, while the class file and the
    // InstanceOf test keep slashes.
    const ZString className = classFile.getClassName().replace(ZString("/"), ZString("."));
    const bool noSuper = classFile.getSuperClassName() == nullptr;

    // -1 means "not in the constant pool yet". The references are added when the first method is
    // chosen, so a class in which no method matches does not get its constant pool enlarged.
    i32 probeClassRef = -1;
    i32 onEnterRef = -1;
    i32 onReturnRef = -1;
    i32 onUncaughtExceptionRef = -1;
    i32 uptimeRef = -1;
    i32 instanceOfClassRef = -1;
    ZString onEnterReturnType("V");
    bool instrumented = false;

    ZVector<MethodInfo*>& methods = classFile.getMethods();
    for (i32 m = 0; m < methods.size; m++) {
        MethodInfo* method = methods[m];
        if (method == nullptr) assertionFailed("assertion failed: value is NULL", kUnit, kLineMethodNull);
        // Abstract and native methods have no code to inject into.
        if (method->getCodeAttribute() == nullptr) continue;
        const ZString& descriptorText = method->getDescriptor();
        // The method's return type must be exactly the one the callback returns: with "I", a
        // method whose descriptor ends in ")J" is passed over.
        if (descriptor.callbackReturnType.length != 0 &&
            !(descriptorReturnType(descriptorText) == descriptor.callbackReturnType)) {
            continue;
        }
        // A static method has no instance that could be tested.
        if (descriptor.instanceOfClassName.length != 0 && method->isStatic()) continue;
        const ZString& name = method->getName();
        // These are the methods of java/lang/Object. Its constructor runs for each object created,
        // including those a callback creates itself, so a callback there could enter itself again.
        if (noSuper && (name.equals("<init>") || name.equals("<clinit>") || name.equals("finalize"))) continue;
        if (descriptor.isCpuTracingSupport && isTrivialMethod(*method, nullptr)) continue;

        ZString params;
        descriptorToJavaParameters(params, descriptorText);
        ZString returnTypeName;
        descriptorToJavaReturnType(returnTypeName, descriptorText);

        bool excluded = false;
        // Exclusions are tried before inclusions, so one matching exclusion wins whatever the
        // inclusions say.
        for (i32 i = 0; i < exclusions.size && !excluded; i++) {
            excluded = patternHolds(descriptor, exclusions[i], name, params, returnTypeName, method);
        }
        if (excluded) continue;
        if (isFilteredOut(bciFilter, className, name, params)) {
            const ZString line = ZString("-skip (bci_filter): ") + className + "." + name + params;
            // add is true for a line not seen before, so the message appears once for the class
            // file even when several probes skip the same method.
            if (classFile.loggedMessages.add(line)) logMessage(line);
            continue;
        }
        bool included = false;
        // One matching pattern is enough, and an empty inclusion list selects nothing.
        for (i32 i = 0; i < inclusions.size && !included; i++) {
            included = patternHolds(descriptor, inclusions[i], name, params, returnTypeName, method);
        }
        if (!included) continue;
        // Each exception the callbacks declare must stand by name in the method's own throws
        // clause. A method that declares java/io/IOException passes for a callback throwing just
        // that, but not for one that also throws another exception it does not list.
        if (descriptor.callbackExceptionClassNames.size != 0) {
            ZVector<ZString> declared;
            method->getExceptionClassNames(&declared);
            bool all = true;
            for (i32 i = 0; i < descriptor.callbackExceptionClassNames.size && all; i++) {
                all = declared.indexOf(descriptor.callbackExceptionClassNames[i]) >= 0;
            }
            if (!all) {
                logMessage(ZString("Warning: ") + className + "." + name + params + " not instrumented by probe " +
                           descriptor.className.replace(ZString("/"), ZString(".")) +
                           " because probe callbacks throw exceptions non-thrown in the method");
                continue;
            }
        }
        // A bridge method forwards to the real method, so callbacks in both could report a single
        // call twice.
        if (method->isBridgeSynthetic()) {
            if (bciDebug()) {
                const ZString line =
                    ZString("-skip probe for synthetic: ") + className + "." + name + params + " " + returnTypeName;
                if (classFile.loggedMessages.add(line)) logMessage(line);
            }
            continue;
        }

        // probeClassRef also marks that the callback references below were made, so this block
        // runs once for the class and later methods reuse the same indexes.
        if (probeClassRef == -1) {
            probeClassRef = classFile.getOrAddClass(classFile.getOrAddUtf8(descriptor.className));
            auto ref = [&](const char* callbackName, const ZString& callbackDescriptor) {
                return classFile.getOrAddMethodRef(probeClassRef, classFile.getOrAddUtf8(ZString(callbackName)),
                                                   classFile.getOrAddUtf8(callbackDescriptor));
            };
            if (descriptor.onEnterDescriptor.length != 0) {
                onEnterRef = ref("onEnter", descriptor.onEnterDescriptor);
                // Without an onEnter callback the type stays "V", and instrumentMethod then
                // reserves no local for its result.
                onEnterReturnType = descriptorReturnType(descriptor.onEnterDescriptor);
            }
            if (descriptor.onReturnDescriptor.length != 0) {
                // A probe with onExit uses that one name for both the normal and the exceptional
                // exit. The two references still differ when their descriptors do.
                onReturnRef = ref(descriptor.hasOnExit ? "onExit" : "onReturn", descriptor.onReturnDescriptor);
            }
            if (descriptor.onUncaughtExceptionDescriptor.length != 0) {
                onUncaughtExceptionRef = ref(descriptor.hasOnExit ? "onExit" : "onUncaughtException",
                                             descriptor.onUncaughtExceptionDescriptor);
            }
            if (descriptor.methodTimeUsed) {
                uptimeRef = methodRefOf(classFile, "com/zorvane/runtime/Callback", "getUptimeMs", "()J");
            }
        }
        if (needsInstanceOfCheck && instanceOfClassRef == -1) {
            instanceOfClassRef = classFile.getOrAddClass(classFile.getOrAddUtf8(descriptor.instanceOfClassName));
        }

        // A refusal concerns this method alone: it gets no id and no flag, and the loop goes on
        // with the next one.
        if (!instrumentMethod(classFile, method, descriptor, onEnterRef, onReturnRef, onUncaughtExceptionRef,
                              needsInstanceOfCheck ? instanceOfClassRef : -1, uptimeRef, onEnterReturnType)) {
            continue;
        }
        instrumented = true;
        // The id is requested after the rewrite succeeded, so refused methods are not marked as
        // instrumented.
        const i32 id = getMethodId(className, name, params, returnTypeName, classFile.getSourceFile(),
                                   method->isNative());
        if (ourDb == nullptr) assertionFailed("db is NULL", kUnit, kLineDb);
        if (id < 0) assertionFailed("assertion failed", kUnit, kLineMethodId);
        MethodRecord* record = ourDb->methodTable->record(id, true);
        // The flag is added with "or", which keeps the flags other passes have set on the record.
        record->flags |= PROBE_INSTRUMENTED;
        record->stamp = ourDb->generation;
        if (bciDebug() && !descriptor.isCpuTracingSupport) {
            logMessage(ZString("instrumented by probe: ") + shortProbeClassName(descriptor.className) + " -> " +
                       className + "." + name + params + " " + returnTypeName);
        }
    }
    return instrumented;
}
