#pragma once

#include "database/CountingSupport.h"  // counterStripeCount
#include "foundation/Types.h"
#include "foundation/ZString.h"
#include "foundation/ZVector.h"

class ClassFile;
struct ProbeDescriptor;

// The passes of the class transformer (instrumentClass), called at its
// named steps while ourLock is held. Each changes the class file in place.

// Native wrapping: true when some native method was wrapped.
bool wrapNativeMethods(ClassFile& classFile);
// The callbacks of an inactive probe class get empty bodies.
void stubProbeCallbacks(ProbeDescriptor& descriptor, ClassFile& classFile);
// Probe injection for one descriptor whose class patterns at the inclusion
// indexes (and exclusions) apply to the class: true when some method was
// instrumented.
bool instrumentClassForProbe(ProbeDescriptor& descriptor, ZVector<int>& inclusions, ZVector<int>& exclusions,
                             ClassFile& classFile);
// May a probe's class pattern apply to a class at all (dotted name)?
bool isProbeCandidateClass(const ZString& className, const ZString& classPattern);
// The tracing and allocation rewrite: true when some method was rewritten;
// *tooLong set when a method would grow past the class-file limits.
bool patchClassForTracing(ClassFile& classFile, bool* tooLong, bool allocation, bool tracing);

// Line calls are reported in CPU tracing: the runtime can store lines and
// "_tracing_disable_lines" is not given (read once).
bool tracingLinesEnabled();
