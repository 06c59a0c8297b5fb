#pragma once

#include "foundation/Types.h"
#include "foundation/ZString.h"
#include "foundation/ZVector.h"
#include "instrumentation/ProbeDescriptor.h"
#include "instrumentation/TopProbe.h"

// The registry of top probes, shared by the class-file load hook, the probe
// natives, the event-table natives and the class-loading probe. Changes
// and lookups take ourLock (re-entrant), so they never overlap a reader
// that holds it.

// The registered probe descriptors in registration order; owns them. The
// class-file load hook reads them under ourLock.
extern ZVector<ProbeDescriptor*>& probeDescriptors;

// Every top probe ever created, in creation order; never shrinks.
extern ZVector<TopProbe*>& topProbes;

// The top probe of a class name in dotted or internal form, with or without
// an inner-class part ("com/acme/P$Inner" and "com.acme.P" give the same
// one); created with the start-up mode of its name when new.
TopProbe* getOrCreateTopProbe(const ZString& className);

// Empties out, then adds the names of the top probes in this mode that have
// a descriptor or an event table, in creation order. A null out is fatal.
void getTopProbeNamesByMode(ZVectorSafe<ZString>* out, i32 mode);
