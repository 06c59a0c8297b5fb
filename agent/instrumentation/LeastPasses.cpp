// Least forms of the passes that are not built yet: each keeps the name and
// signature of the pass it stands for and leaves the class as it is.
#include "instrumentation/InstrumentationPasses.h"

// Inactive probe classes keep their callbacks yet.
void stubProbeCallbacks(ProbeDescriptor&, ClassFile&) {}

// No probe is injected yet.
bool instrumentClassForProbe(ProbeDescriptor&, ZVector<int>&, ZVector<int>&, ClassFile&) { return false; }

// No class is a probe candidate yet.
bool isProbeCandidateClass(const ZString&, const ZString&) { return false; }
