#pragma once

#include "foundation/Types.h"
#include "foundation/ZString.h"
#include "foundation/ZVector.h"
#include "foundation/ZVectorSafe.h"

class MethodInfo;
class ProbeDescriptor;

// The outcome of one probe registration: the descriptors built, the error
// lines for the probe's author ("Error: ..."), the dotted names of the
// classes parsed and of the inner classes they list. While it has errors it
// registers nothing; its destruction then deletes the descriptors it still
// owns (those registerProbes did not move into the registry).
class ProbeCreationResult {
 public:
    ProbeCreationResult() = default;
    ~ProbeCreationResult();
    ProbeCreationResult(const ProbeCreationResult&) = delete;
    ProbeCreationResult& operator=(const ProbeCreationResult&) = delete;

    bool isOk() const { return errors.size == 0; }
    void addError(const ZString& text);
    void addClassError(const ZString& className, const ZString& text);
    void addMethodError(const ZString& className, const ZString& methodName, const ZString& text);
    void addParameterError(const ZString& className, MethodInfo* method, i32 index, const ZString& text);
    // The error lines joined by "\n"; empty when ok.
    ZString getErrorText() const;
    // classNames joined by ", ".
    ZString getClassNamesText() const;
    // "warning: missing inner class: <name>" for each listed inner class
    // that was not parsed.
    void warnMissingInnerClasses() const;
    // "Successfully registered probes: " with a line per top probe (and,
    // with debug=bci, per class) to the agent log.
    void logSummary() const;

    ZVector<ProbeDescriptor*> descriptors;
    ZVectorSafe<ZString> errors;
    ZVectorSafe<ZString> classNames;
    ZVectorSafe<ZString> innerClassNames;
    // Set once registerProbes moved the descriptors into the registry.
    bool registered = false;
};
