/*
 * Gathers the outcome of creating probes: descriptors, class names and error lines. The add
 * functions turn problems into lines with a common prefix, which getErrorText joins, while the two
 * logging functions report inner classes that were not supplied and the probes that were
 * registered. The registered flag decides ownership: until it is set, the destructor deletes the
 * descriptors.
 */
#include "instrumentation/ProbeCreationResult.h"

#include "classfile/MethodInfo.h"
#include "foundation/AgentLog.h"
#include "foundation/Fatal.h"
#include "foundation/ScopedLock.h"
#include "instrumentation/ProbeDescriptor.h"
#include "instrumentation/Probes.h"
#include "state/JavaGlobals.h"
#include "state/Options.h"

namespace {

const char* const kUnit = "ProbeCreationResult";
constexpr i32 kLineTopProbe = 92;

bool bciDebug() {
    // The option is read on the first call and kept, so later changes to it have no effect here.
    static const bool enabled = ourOptions.isDebugEnabled("bci");
    return enabled;
}

}  // namespace

ProbeCreationResult::~ProbeCreationResult() {
    if (registered || descriptors.size == 0) return;
    // Each leaves its top probe's list, which the hook reads.
    ScopedLock lock(&ourLock, "ProbeCreationResult:31");
    // The lock has to cover the whole deletion, because each descriptor unlinks itself from a list
    // that is read elsewhere.
    descriptors.deleteAll();
}

void ProbeCreationResult::addError(const ZString& text) { errors.add(ZString("Error: ") + text); }

void ProbeCreationResult::addClassError(const ZString& className, const ZString& text) {
    errors.add(ZString("Error: probe class ") + className + ": " + text);
}

void ProbeCreationResult::addMethodError(const ZString& className, const ZString& methodName, const ZString& text) {
    errors.add(ZString("Error: probe class ") + className + ", method " + methodName + ": " + text);
}

void ProbeCreationResult::addParameterError(const ZString& className, MethodInfo* method, i32 index,
                                            const ZString& text) {
    ZString line = ZString("Error: probe class ") + className + ", method " + method->getName() + ", parameter #";
    // index counts from 0 but the message counts from 1: index 0 is shown as parameter #1.
    line.append(index + 1);
    errors.add(line + ": " + text);
}

ZString ProbeCreationResult::getErrorText() const {
    ZString text;
    for (i32 i = 0; i < errors.size; i++) {
        if (i > 0) text.append('\n');
        text.append(errors[i]);
    }
    return text;
}

ZString ProbeCreationResult::getClassNamesText() const {
    ZString text;
    for (i32 i = 0; i < classNames.size; i++) {
        if (i > 0) text.append(", ");
        text.append(classNames[i]);
    }
    return text;
}

// Only logs; a missing inner class adds no error, so it does not show up in getErrorText.
void ProbeCreationResult::warnMissingInnerClasses() const {
    for (i32 i = 0; i < innerClassNames.size; i++) {
        if (classNames.indexOf(innerClassNames[i]) < 0) {
            logMessage(ZString("warning: missing inner class: ") + innerClassNames[i]);
        }
    }
}

// Several descriptors can share one top probe, so the tops are first reduced to distinct pointers,
// in order of first appearance.
void ProbeCreationResult::logSummary() const {
    ZVector<TopProbe*> tops;
    for (i32 i = 0; i < descriptors.size; i++) {
        TopProbe* top = descriptors[i]->topProbe;
        if (top == nullptr) assertionFailed("assertion failed: value is NULL", kUnit, kLineTopProbe);
        bool seen = false;
        for (i32 k = 0; k < tops.size && !seen; k++) seen = tops[k] == top;
        if (!seen) tops.add(top);
    }
    ZString text("Successfully registered probes: ");
    for (i32 i = 0; i < tops.size; i++) {
        text.append("\n  Registered: ");
        text.append(shortProbeClassName(tops[i]->name.replace(ZString("."), ZString("/"))));
        if (!bciDebug()) continue;
        // Lists what hangs on the top probe, which is not limited to the descriptors held by this
        // result.
        for (i32 k = 0; k < tops[i]->descriptors.size; k++) {
            text.append("\n    class: ");
            text.append(shortProbeClassName(tops[i]->descriptors[k]->className));
        }
    }
    // Names are put in slash form for shortProbeClassName above; this turns the whole text back to
    // dots at once.
    logMessage(text.replace(ZString("/"), ZString(".")));
}
