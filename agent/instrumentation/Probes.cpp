/*
 * Keeps two process-wide lists, the top probes and the registered probe descriptors, and does its
 * searches and changes of them under ourLock. Top probes are made on first request by name and
 * stay, so pointers to them can be handed out. Descriptors arrive as a whole batch or not at all,
 * and leave either at once or by a state change that keeps them listed until later work is done.
 * Names come in dotted or internal form, so lookups by name first bring both to one form or
 * compare them with '/' and '.' as equal.
 */
#include "instrumentation/Probes.h"

#include "database/ClassLoadingProbe.h"
#include "foundation/Fatal.h"
#include "foundation/ScopedLock.h"
#include "instrumentation/ProbeCreationResult.h"
#include "state/JavaGlobals.h"

namespace {

constexpr const char* kSource = "Probes";

// The caller passes the line to report, so a null entry is traced to the loop that met it.
TopProbe* checkedEntry(i32 index, i32 line) {
  TopProbe* probe = topProbes.get(index);
  if (probe == nullptr) assertionFailed("assertion failed: value is NULL", kSource, line);
  return probe;
}

// "com/acme/P$Inner" -> "com.acme.P"
ZString topProbeName(const ZString& className) {
  ZString name = className.replace(ZString("/"), ZString("."));
  for (i32 i = 0; i < name.length; i++) {
    // Cutting at the first '$' brings every nesting depth to one name: "com/acme/P$A$B" also gives
    // "com.acme.P".
    if (name.text[i] == '$') return name.substring(0, i);
  }
  return name;
}

ProbeDescriptor* checkedDescriptor(i32 index, i32 line) {
  ProbeDescriptor* d = probeDescriptors.get(index);
  if (d == nullptr) assertionFailed("assertion failed: value is NULL", kSource, line);
  return d;
}

}  // namespace

// The lists are references to heap objects that are not deleted here, so no destructor at process
// exit takes them away from a thread still running.
ZVector<ZString>& probePaths = *new ZVector<ZString>();

ZVector<ProbeDescriptor*>& probeDescriptors = *new ZVector<ProbeDescriptor*>();
ZVector<TopProbe*>& topProbes = *new ZVector<TopProbe*>();

TopProbe* getOrCreateTopProbe(const ZString& className) {
  const ZString name = topProbeName(className);
  // Search and creation share one hold of the lock; otherwise two threads could both miss the name
  // and add it twice.
  ScopedLock lock(&ourLock, "Probes:63");
  for (i32 i = 0; i < topProbes.size; i++) {
    TopProbe* probe = checkedEntry(i, 66);
    if (probe->name == name) return probe;
  }
  TopProbe* probe = new TopProbe(name, startupProbeModes.modeOf(name));
  topProbes.add(probe);
  return probe;
}

namespace {
// The database's class-loading table finds its probe here.
const bool kTopProbeTableEntrySet = (setTopProbeTableEntry([](const ZString& probeClassName, i32 tableId) {
                                       TopProbe* probe = getOrCreateTopProbe(probeClassName);
                                       probe->eventTableIds.add(tableId);
                                       return TopProbeEntry{probe, &probe->mode};
                                     }),
                                     true);
}  // namespace

void getTopProbeNamesByMode(ZVectorSafe<ZString>* out, i32 mode) {
  if (out == nullptr) assertionFailed("assertion failed: value is NULL", kSource, 120);
  ScopedLock lock(&ourLock, "Probes:121");
  out->removeRange(0, out->size);
  for (i32 i = 0; i < topProbes.size; i++) {
    TopProbe* probe = checkedEntry(i, 124);
    // A top probe created by a mere lookup has neither descriptors nor tables and is left out.
    if (probe->mode == mode && (probe->descriptors.size > 0 || probe->eventTableIds.size > 0)) out->add(probe->name);
  }
}

void addAutoProbeDescriptors(ZVector<ProbeDescriptor*>& out) {
  ScopedLock lock(&ourLock, "Probes:130");
  for (i32 i = 0; i < topProbes.size; i++) {
    TopProbe* probe = topProbes.get(i);
    // The check of the CPU profiling natives, which this serves.
    if (probe == nullptr) assertionFailed("assertion failed: value is NULL", "CoreNatives", 411);
    if (probe->mode != 2) continue;
    // Unlike getTopProbeNamesByMode, this appends without emptying out; the caller gets pointers,
    // not ownership.
    for (i32 d = 0; d < probe->descriptors.size; d++) out.add(probe->descriptors.get(d));
  }
}

bool startsWithName(const ZString& text, const ZString& name) {
  // This keeps the index inside text; an empty name matches every text.
  if (text.length < name.length) return false;
  for (i32 i = 0; i < name.length; i++) {
    const char x = text.text[i] == '/' ? '.' : text.text[i];
    const char y = name.text[i] == '/' ? '.' : name.text[i];
    if (x != y) return false;
  }
  return true;
}

bool isNameOrNested(const ZString& candidate, const ZString& name) {
  // The prefix test guarantees that candidate is at least as long as name, and equal lengths end
  // the test before the index is read. For "com.acme.P", "com/acme/P$X" passes, while
  // "com/acme/Pool" fails on the 'o' at index 10.
  return startsWithName(candidate, name) &&
         (candidate.length == name.length || candidate.text[name.length] == '$');
}

ZString shortProbeClassName(const ZString& name) {
  return name.replace(ZString("com/zorvane/probes/builtin/"), ZString("."));
}

void registerProbes(ProbeCreationResult& result) {
  ScopedLock lock(&ourLock, "Probes:212");
  // The first pass changes nothing in the registry and goes through the whole batch, so the result
  // lists every clash, one error per descriptor.
  for (i32 i = 0; i < result.descriptors.size; i++) {
    const ZString& name = result.descriptors[i]->className;
    for (i32 k = 0; k < probeDescriptors.size; k++) {
      if (checkedDescriptor(k, 217)->className == name) {
        result.addClassError(name, "probe class with such name has already been registered");
        break;
      }
    }
  }
  // Errors the result already held also stop the registration.
  if (!result.isOk()) return;
  for (i32 i = 0; i < result.descriptors.size; i++) probeDescriptors.add(result.descriptors[i]);
  result.registered = true;
}

bool unregisterProbesByName(const ZString& name, ZVectorSafe<ZString>* unregisteredNames) {
  if (unregisteredNames == nullptr) assertionFailed("assertion failed: value is NULL", kSource, 236);
  ScopedLock lock(&ourLock, "Probes:237");
  bool waiting = false;
  i32 i = 0;
  while (i < probeDescriptors.size) {
    ProbeDescriptor* d = checkedDescriptor(i, 241);
    const ZString& c = d->className;
    if (!isNameOrNested(c, name)) {
      i++;
      continue;
    }
    // c refers into the descriptor, so the name has to be added before the delete below.
    unregisteredNames->add(c);
    if (d->state == PROBE_STATE_WAITING) {
      // The next descriptor moves down to index i, so i is not advanced.
      probeDescriptors.removeRange(i, i + 1);
      delete d;
      continue;
    }
    // The descriptor stays in the list, so registerProbes keeps refusing its class name until it
    // is removed.
    d->state = PROBE_STATE_UNREGISTERED_WAITING;
    waiting = true;
    i++;
  }
  return waiting;
}
