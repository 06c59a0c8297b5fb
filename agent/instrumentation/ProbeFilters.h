#pragma once

#include "foundation/ZVector.h"
#include "instrumentation/Filter.h"

// Methods left out of bytecode instrumentation ("bci_filter.txt"), built at
// start-up and only read afterwards (under ourLock).
extern ZVector<Filter*>& bciFilter;

// At start-up, after the options: reads the settings texts of the
// instrumentation's filters.
void loadProbeFilters();
