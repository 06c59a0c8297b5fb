// Least forms of the passes that are not built yet: each keeps the name and
// signature of the pass it stands for and leaves the class as it is.
#include "instrumentation/InstrumentationPasses.h"

#include "core/JavaGlobals.h"
#include "core/Options.h"

// Native methods are not wrapped yet.
bool wrapNativeMethods(ClassFile&) { return false; }

// Inactive probe classes keep their callbacks yet.
void stubProbeCallbacks(ProbeDescriptor&, ClassFile&) {}

// No probe is injected yet.
bool instrumentClassForProbe(ProbeDescriptor&, ZVector<int>&, ZVector<int>&, ClassFile&) { return false; }

// No class is a probe candidate yet.
bool isProbeCandidateClass(const ZString&, const ZString&) { return false; }

// Methods are not rewritten for tracing or allocation recording yet.
bool patchClassForTracing(ClassFile&, bool*, bool, bool) { return false; }

// Two values of the recording side that the Callback installation reads;
// they live here until the recording natives and the counters are built.
bool tracingLinesEnabled() {
    static const bool disabled = ourOptions.hasInternalOption("_tracing_disable_lines");
    return !disabled && tracingLinesAvailable;
}

i32 counterStripeCount() {
    static const i32 stripes = ourOptions.hasInternalOption("_cf4") ? 4 : 8;
    return stripes;
}
