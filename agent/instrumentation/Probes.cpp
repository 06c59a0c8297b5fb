#include "instrumentation/Probes.h"

#include "core/JavaGlobals.h"
#include "foundation/Fatal.h"
#include "foundation/ScopedLock.h"

namespace {

constexpr const char* kSource = "Probes";

TopProbe* checkedEntry(i32 index, i32 line) {
  TopProbe* probe = topProbes.get(index);
  if (probe == nullptr) assertionFailed("assertion failed: value is NULL", kSource, line);
  return probe;
}

// "com/acme/P$Inner" -> "com.acme.P"
ZString topProbeName(const ZString& className) {
  ZString name = className.replace(ZString("/"), ZString("."));
  for (i32 i = 0; i < name.length; i++) {
    if (name.text[i] == '$') return name.substring(0, i);
  }
  return name;
}

}  // namespace

ZVector<ProbeDescriptor*>& probeDescriptors = *new ZVector<ProbeDescriptor*>();
ZVector<TopProbe*>& topProbes = *new ZVector<TopProbe*>();

TopProbe* getOrCreateTopProbe(const ZString& className) {
  const ZString name = topProbeName(className);
  ScopedLock lock(&ourLock, "Probes:63");
  for (i32 i = 0; i < topProbes.size; i++) {
    TopProbe* probe = checkedEntry(i, 66);
    if (probe->name == name) return probe;
  }
  TopProbe* probe = new TopProbe(name, startupProbeModes.modeOf(name));
  topProbes.add(probe);
  return probe;
}

void getTopProbeNamesByMode(ZVectorSafe<ZString>* out, i32 mode) {
  if (out == nullptr) assertionFailed("assertion failed: value is NULL", kSource, 120);
  ScopedLock lock(&ourLock, "Probes:121");
  out->removeRange(0, out->size);
  for (i32 i = 0; i < topProbes.size; i++) {
    TopProbe* probe = checkedEntry(i, 124);
    if (probe->mode == mode && (probe->descriptors.size > 0 || probe->eventTableIds.size > 0)) out->add(probe->name);
  }
}
