#pragma once

#include "classfile/CallbackParameter.h"
#include "foundation/Types.h"
#include "foundation/ZString.h"
#include "foundation/ZVector.h"
#include "foundation/ZVectorSafe.h"
#include "instrumentation/TopProbe.h"

// What a descriptor's classes reflect.
enum ProbeDescriptorState : i32 {
    PROBE_STATE_ACTIVE = 0,               // the loaded classes reflect it
    PROBE_STATE_WAITING = 1,              // registered, loaded classes not yet retransformed
    PROBE_STATE_UNREGISTERED_WAITING = 2  // unregistered, kept until the retransformation
};

// Whether a callback's parameter list (null: no callback) has a parameter of
// the kind, and of the type when one is given.
bool hasCallbackParameter(const ZVectorSafe<CallbackParameter>* parameters, i32 kind, const ZString* type = nullptr);

// One parsed probe class (a top-level probe class or an inner class with
// method patterns). Index i of the six pattern lists and excludedPatterns
// describes method pattern i.
class ProbeDescriptor {
 public:
    ZVectorSafe<ZString> classPatterns;       // dotted, '*' wildcards
    ZVectorSafe<ZString> methodNamePatterns;
    ZVectorSafe<ZString> parameterPatterns;
    ZVectorSafe<ZString> returnTypePatterns;
    ZVectorSafe<ZString> classAnnotations;    // "L<name with '/'>;" or empty
    ZVectorSafe<ZString> methodAnnotations;   // the same form
    ZVector<bool> excludedPatterns;           // written with a leading '-'
    bool isCpuTracingSupport = false;
    ZString className;  // internal name of the probe class
    ZString instanceOfClassName;
    ZVectorSafe<ZString> retransformIfInstanceOf;  // dotted
    ZString callbackReturnType;
    ZVectorSafe<ZString> callbackExceptionClassNames;
    ZVectorSafe<CallbackParameter>* onEnterParameters = nullptr;  // owned, null without onEnter
    ZString onEnterDescriptor;
    ZVectorSafe<CallbackParameter>* onReturnParameters = nullptr;  // owned
    ZString onReturnDescriptor;
    ZVectorSafe<CallbackParameter>* onUncaughtExceptionParameters = nullptr;  // owned
    ZString onUncaughtExceptionDescriptor;
    i32 state = PROBE_STATE_WAITING;
    TopProbe* topProbe = nullptr;  // not owned
    bool callbackReturnsValue = false;
    bool discardThrownException = false;
    bool hasOnExit = false;
    bool onEnterResultUsed = false;
    bool methodTimeUsed = false;

    // Copies the texts, takes over the three lists, starts in state 1 and
    // adds itself to topProbe's descriptors.
    ProbeDescriptor(const ZString& className, const ZString& onEnterDescriptor, const ZString& onReturnDescriptor,
                    const ZString& onUncaughtExceptionDescriptor, ZVectorSafe<CallbackParameter>* onEnterParameters,
                    ZVectorSafe<CallbackParameter>* onReturnParameters,
                    ZVectorSafe<CallbackParameter>* onUncaughtExceptionParameters, bool onEnterResultUsed,
                    bool methodTimeUsed, bool callbackReturnsValue, bool discardThrownException,
                    const ZString& callbackReturnType, const ZString& instanceOfClassName,
                    const ZVectorSafe<ZString>& exceptionClassNames, TopProbe* topProbe, bool hasOnExit);
    // Deletes the lists and leaves its top probe's descriptors.
    ~ProbeDescriptor();
    ProbeDescriptor(const ProbeDescriptor&) = delete;
    ProbeDescriptor& operator=(const ProbeDescriptor&) = delete;

    // Appends one parsed method pattern; the annotation patterns are stored
    // as type descriptors.
    void addMethodPattern(const ZString& classPattern, const ZString& methodNamePattern,
                          const ZString& parameterPattern, const ZString& returnTypePattern,
                          const ZString& classAnnotationPattern, const ZString& methodAnnotationPattern,
                          bool excluded);
    const ZString& getCallbackReturnType() const { return callbackReturnType; }
};
