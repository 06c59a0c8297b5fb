/*
 * Builds, fills and tears down the record of one parsed probe class. The constructor takes
 * ownership of the three callback parameter lists and links the object into its top probe,
 * addMethodPattern then appends one row per method pattern, and the destructor frees the lists and
 * undoes the link. Since the top probe holds plain pointers back to its descriptors, that link
 * must be gone before the memory is. hasCallbackParameter is a separate query over such a list,
 * which the bytecode builders use to decide what to save before a call.
 */
#include "instrumentation/ProbeDescriptor.h"

namespace {

// "" stays empty; "a.b.C" gives "La/b/C;".
ZString annotationDescriptor(const ZString& pattern) {
    if (pattern.length == 0) return ZString();
    ZString descriptor("L");
    // Dots alone are replaced, so '$' and '*' pass through: "a.b.C$D" gives "La/b/C$D;".
    for (i32 i = 0; i < pattern.length; i++) descriptor.append(pattern.text[i] == '.' ? '/' : pattern.text[i]);
    descriptor.append(';');
    return descriptor;
}

}  // namespace

bool hasCallbackParameter(const ZVectorSafe<CallbackParameter>* parameters, i32 kind, const ZString* type) {
    if (parameters == nullptr) return false;
    for (i32 i = 0; i < parameters->size; i++) {
        // The type is compared as exact text, so a supertype of the wanted type does not count as
        // a match.
        const CallbackParameter& p = (*parameters)[i];
        if (p.kind == kind && (type == nullptr || p.type == *type)) return true;
    }
    return false;
}

ProbeDescriptor::ProbeDescriptor(const ZString& className, const ZString& onEnterDescriptor,
                                 const ZString& onReturnDescriptor, const ZString& onUncaughtExceptionDescriptor,
                                 ZVectorSafe<CallbackParameter>* onEnterParameters,
                                 ZVectorSafe<CallbackParameter>* onReturnParameters,
                                 ZVectorSafe<CallbackParameter>* onUncaughtExceptionParameters,
                                 bool onEnterResultUsed, bool methodTimeUsed, bool callbackReturnsValue,
                                 bool discardThrownException, const ZString& callbackReturnType,
                                 const ZString& instanceOfClassName, const ZVectorSafe<ZString>& exceptionClassNames,
                                 TopProbe* topProbe, bool hasOnExit)
    : className(className),
      instanceOfClassName(instanceOfClassName),
      callbackReturnType(callbackReturnType),
      onEnterParameters(onEnterParameters),
      onEnterDescriptor(onEnterDescriptor),
      onReturnParameters(onReturnParameters),
      onReturnDescriptor(onReturnDescriptor),
      onUncaughtExceptionParameters(onUncaughtExceptionParameters),
      onUncaughtExceptionDescriptor(onUncaughtExceptionDescriptor),
      state(PROBE_STATE_WAITING),
      topProbe(topProbe),
      callbackReturnsValue(callbackReturnsValue),
      discardThrownException(discardThrownException),
      hasOnExit(hasOnExit),
      onEnterResultUsed(onEnterResultUsed),
      methodTimeUsed(methodTimeUsed) {
    // The link is made during construction, so a descriptor belongs to its top probe before it has
    // any method pattern.
    if (topProbe != nullptr) topProbe->descriptors.add(this);
    for (i32 i = 0; i < exceptionClassNames.size; i++) {
        // Duplicates are dropped and the first position is kept: A, B, A is stored as A, B.
        if (callbackExceptionClassNames.indexOf(exceptionClassNames[i]) == -1) {
            callbackExceptionClassNames.add(exceptionClassNames[i]);
        }
    }
    // The comparison uses the internal name with slashes; the dotted form would not match.
    // matchingDescriptor passes over a descriptor with this flag.
    isCpuTracingSupport = className.equals("com/zorvane/probes/builtin/CpuTracingSupport");
}

// The destructor reaches into topProbe's list, so the top probe has to outlive its descriptors.
ProbeDescriptor::~ProbeDescriptor() {
    delete onEnterParameters;
    delete onReturnParameters;
    delete onUncaughtExceptionParameters;
    if (topProbe == nullptr) return;
    ZVector<ProbeDescriptor*>& list = topProbe->descriptors;
    for (i32 i = 0; i < list.size; i++) {
        if (list[i] == this) {
            // The constructor added this pointer once, so one removal is enough, and the loop
            // stops because the later elements have moved down.
            list.removeRange(i, i + 1);
            break;
        }
    }
}

void ProbeDescriptor::addMethodPattern(const ZString& classPattern, const ZString& methodNamePattern,
                                       const ZString& parameterPattern, const ZString& returnTypePattern,
                                       const ZString& classAnnotationPattern,
                                       const ZString& methodAnnotationPattern, bool excluded) {
    // All seven lists grow by one in each call, even for empty patterns. Readers use one index
    // across them, so an append left out here would pair a later pattern with another one's
    // exclusion flag or annotations.
    classPatterns.add(classPattern);
    methodNamePatterns.add(methodNamePattern);
    parameterPatterns.add(parameterPattern);
    returnTypePatterns.add(returnTypePattern);
    classAnnotations.add(annotationDescriptor(classAnnotationPattern));
    methodAnnotations.add(annotationDescriptor(methodAnnotationPattern));
    excludedPatterns.add(excluded);
}
