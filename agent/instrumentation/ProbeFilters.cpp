/*
 * Loads the lists that limit instrumentation and answers whether one class pattern may reach one
 * class. loadProbeFilters fills the prefix lists and the method filters from settings texts;
 * isProbeCandidateClass then combines the prefix lists with the registered probe descriptors. It
 * has to run after loading, or no ignored prefix keeps anything out.
 */
#include "instrumentation/ProbeFilters.h"

#include "foundation/AgentLog.h"
#include "foundation/CommonUtils.h"
#include "foundation/Fatal.h"
#include "instrumentation/Probes.h"
#include "state/JavaGlobals.h"
#include "state/Options.h"

// These vectors are allocated with new and never deleted, so they stay usable while static objects
// are destroyed at exit.
ZVector<Filter*>& bciFilter = *new ZVector<Filter*>(16);
ZVector<ZString>& ignoredClassPrefixes = *new ZVector<ZString>();
ZVector<ZString>& reincludedClassPrefixes = *new ZVector<ZString>();

namespace {

bool lambdasAreCandidates() {
    // The option is read at the first call and kept, so the options must be loaded by then and
    // later changes have no effect.
    static const bool value = ourOptions.hasInternalOption("_no_FIX_20151029_1");
    return value;
}

}  // namespace

void loadProbeFilters() {
    const ZString prefixes =
        readSettingsFile(ZString(), "probe_ignored_prefixes.txt", defaultProbeIgnoredPrefixesText);
    ZVector<ZString> entries;
    parseListLines(&entries, prefixes);
    // Both lists are emptied first, so a second load replaces the entries instead of doubling
    // them.
    ignoredClassPrefixes.removeRange(0, ignoredClassPrefixes.size);
    reincludedClassPrefixes.removeRange(0, reincludedClassPrefixes.size);
    for (i32 i = 0; i < entries.size; i++) {
        const ZString& entry = entries[i];
        if (entry.text[0] != '+') {
            ignoredClassPrefixes.add(entry);
        } else if (entry.length > 1) {
            reincludedClassPrefixes.add(entry.substring(1));
        }
    }

    const ZString text = readSettingsFile(ZString(), "bci_filter.txt", defaultBciFilterText);
    if (text.length != 0) logMessage(ZString("bci_filter.txt specified:\n") + text + "\n");
    ZVector<Filter*>* list = createFilterList(text);
    bciFilter.deleteAll();
    for (i32 i = 0; i < list->size; i++) bciFilter.add(list->get(i));
    // The filters now belong to bciFilter, so the temporary list is emptied before it is deleted.
    list->size = 0;
    delete list;
}

bool isProbeCandidateClass(const ZString& className, const ZString& classPattern) {
    if (!wildcardMatch(classPattern, className)) return false;
    if (!lambdasAreCandidates() && ZString::indexOf(className.text, className.length, "$$Lambda$", 9) >= 0) {
        return false;
    }
    bool reincluded = false;
    for (i32 i = 0; i < reincludedClassPrefixes.size && !reincluded; i++) {
        reincluded = className.startsWith(reincludedClassPrefixes[i]);
    }
    // One reincluded prefix lifts all ignored prefixes for the class, whatever their lengths.
    if (!reincluded) {
        for (i32 i = 0; i < ignoredClassPrefixes.size; i++) {
            const ZString& prefix = ignoredClassPrefixes[i];
            // With "java." ignored, the pattern "*" does not reach java.util.List, but
            // "java.util.*" does, because it starts with the prefix itself.
            if (className.startsWith(prefix) && !classPattern.startsWith(prefix)) return false;
        }
    }
    // This walks the registry without taking a lock, so the caller has to keep it from changing.
    for (i32 i = 0; i < probeDescriptors.size; i++) {
        ProbeDescriptor* d = probeDescriptors[i];
        if (d == nullptr) assertionFailed("assertion failed: value is NULL", "Probes", 760);
        const ZString& probe = d->className;
        // Equal length plus a matching start means the whole name is the probe's; a longer name
        // that merely begins with it is not held back here.
        if (probe.length == className.length && startsWithName(className, probe) &&
            !startsWithName(classPattern, probe)) {
            return false;
        }
    }
    return true;
}
