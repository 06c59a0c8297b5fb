#pragma once

#include "database/Filter.h"
#include "foundation/ZString.h"
#include "foundation/ZVector.h"

// Methods left out of bytecode instrumentation ("bci_filter.txt"), built at
// start-up and only read afterwards (under ourLock).
extern ZVector<Filter*>& bciFilter;

// Dotted class-name prefixes that probes leave alone unless a class pattern
// names the prefix itself ("probe_ignored_prefixes.txt"), and the prefixes
// exempt from them (lines with a leading '+'). Filled at start-up.
extern ZVector<ZString>& ignoredClassPrefixes;
extern ZVector<ZString>& reincludedClassPrefixes;

// At start-up, after the options: reads the settings texts of the
// instrumentation's filters.
void loadProbeFilters();

// Whether a probe's class pattern may apply to a class (dotted name): the
// pattern matches it, it is no lambda proxy, no ignored prefix the pattern
// does not name keeps it out, and it is not a registered probe class that
// the pattern does not name.
bool isProbeCandidateClass(const ZString& className, const ZString& classPattern);
