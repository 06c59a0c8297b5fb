#pragma once

#include <jni.h>

#include "foundation/CriticalSection.h"
#include "foundation/ZString.h"
#include "foundation/ZVector.h"
#include "foundation/ZVectorSafe.h"

class ProbeDescriptor;

// Serialises the operations that change the probe registry (registration,
// unregistration, mode switches and their retransformations) from start to
// end; taken before ourLock, never while holding it. The hook only reads the
// registry, under ourLock, which every single change also takes.
extern CriticalSection& probeRegistrationLock;

// New activity modes for top probes (dotted names, modes at the same
// indexes): the probe classes of the probes whose mode changed are
// retransformed, so that the hook stubs or restores their callbacks.
// *out gets the retransformation's failure text, or empty.
void applyProbeActivityModes(ZString* out, JNIEnv* env, const ZVectorSafe<ZString>* names,
                             const ZVectorSafe<int>* modes);
// Retransforms the loaded classes that are these descriptors' probe
// classes; *out as above.
void retransformProbes(ZString* out, JNIEnv* env, const ZVector<ProbeDescriptor*>* descriptors);
// Retransforms the loaded classes that descriptors waiting for it (states 1
// and 2) apply to, after settling the states (state 2 deleted, 1 becomes 0).
// reason names the caller in the log; afterAttach only for the call that
// applies the start-up probes of an attach.
void retransformForProbes(ZString* out, JNIEnv* env, const ZString& reason, bool afterAttach);
