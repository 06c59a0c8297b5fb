#include "instrumentation/ProbeFilters.h"

#include "foundation/AgentLog.h"
#include "foundation/CommonUtils.h"

ZVector<Filter*>& bciFilter = *new ZVector<Filter*>(16);

// The ignored class prefixes of the probes ("probe_ignored_prefixes.txt")
// are not read yet; only the bci filter is.
void loadProbeFilters() {
    const ZString text = readSettingsFile(ZString(), "bci_filter.txt", defaultBciFilterText);
    if (text.length != 0) logMessage(ZString("bci_filter.txt specified:\n") + text + "\n");
    ZVector<Filter*>* list = createFilterList(text);
    bciFilter.deleteAll();
    for (i32 i = 0; i < list->size; i++) bciFilter.add(list->get(i));
    list->size = 0;
    delete list;
}
