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

// Every top probe ever created, in creation order; never shrinks. Grows,
// and is read, under ourLock: event tables made on a probe's behalf add top
// probes without the probe registration lock.
extern ZVector<TopProbe*>& topProbes;

// The top probe of a class name in dotted or internal form, with or without
// an inner-class part ("com/acme/P$Inner" and "com.acme.P" give the same
// one); created with the start-up mode of its name when new.
TopProbe* getOrCreateTopProbe(const ZString& className);

// Empties out, then adds the names of the top probes in this mode that have
// a descriptor or an event table, in creation order. A null out is fatal.
void getTopProbeNamesByMode(ZVectorSafe<ZString>* out, i32 mode);

// Adds the descriptors of the top probes in mode 2 (auto) to out, in
// creation order; reads the registry under ourLock, which the caller must
// not hold if it retransforms their classes next.
void addAutoProbeDescriptors(ZVector<ProbeDescriptor*>& out);

class ProbeCreationResult;
class MethodInfo;

// The probe class path: directories and archives searched by
// loadProbeClasses, in the order added (start-up options, addProbePath).
extern ZVector<ZString>& probePaths;

// Moves the result's descriptors into the registry (under ourLock) unless
// one's class is registered already: then the result gets the class error
// "probe class with such name has already been registered" and nothing is
// registered.
void registerProbes(ProbeCreationResult& result);
// The descriptors of a probe class (dotted or internal name) and of its
// inner classes: their class names go to unregisteredNames; one never
// applied is deleted at once, the others wait in state 2 for the
// retransformation. True when some descriptor waits.
bool unregisterProbesByName(const ZString& name, ZVectorSafe<ZString>* unregisteredNames);
// text begins with name, '/' and '.' counting as the same byte.
bool startsWithName(const ZString& text, const ZString& name);
// The class name itself or one of its nested classes ("name$..."), '/' and
// '.' counting as the same byte.
bool isNameOrNested(const ZString& candidate, const ZString& name);
// "com/zorvane/probes/builtin/Files$Read" gives ".Files$Read"; other names
// pass unchanged.
ZString shortProbeClassName(const ZString& name);

// One probe class's bytes parsed into a descriptor of the result (in the
// given state), or into its error lines. outClassName, when given, gets the
// internal class name.
void parseProbeClass(const ZVector<u8>* classBytes, i32 state, ProbeCreationResult* result, ZString* outClassName);
// The validated parameters of one callback, or null when the result holds
// an error. instanceOfClassName may be set from a This parameter.
ZVectorSafe<CallbackParameter>* parseCallbackParameters(const ZString& className, MethodInfo* callback,
                                                        MethodInfo* onEnter, ZString* instanceOfClassName,
                                                        bool hasInstanceOf, ProbeCreationResult* result,
                                                        bool discardThrownException);
// The named probe classes (dotted top-level names) and their nested classes
// read from probePaths and parsed into the result; the class-loading probe
// is served natively.
void loadProbeClasses(const ZVector<ZString>* names, i32 state, ProbeCreationResult* result);
