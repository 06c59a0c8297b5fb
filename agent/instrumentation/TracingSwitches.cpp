/*
 * Keeps one shared set of internal options, filled from ourOptions on the first call of
 * tracingSwitches and handed out by reference. A refresh overwrites the same object, so references
 * obtained earlier show the new values.
 */
#include "instrumentation/TracingSwitches.h"

#include "state/JavaGlobals.h"
#include "state/Options.h"

namespace {

TracingSwitches& storage() {
    // Never deleted, so the reference stays usable while static objects are destroyed at exit.
    static TracingSwitches& switches = *new TracingSwitches();
    return switches;
}

bool switchesRead = false;

}  // namespace

const TracingSwitches& tracingSwitches() {
    if (!switchesRead) refreshTracingSwitches();
    return storage();
}

void refreshTracingSwitches() {
    TracingSwitches& s = storage();
    s.disableLines = ourOptions.hasInternalOption("_tracing_disable_lines");
    s.largeMethodLength = ourOptions.getInternalInt("_tracing_clt", 2048);
    s.jspWithLines = ourOptions.hasInternalOption("_jsp_with_lines");
    s.disableObfuscatedAllocations = ourOptions.hasInternalOption("_disable_obfuscated_allocations");
    s.instrumentAllMethods = ourOptions.hasInternalOption("_instrument_all_methods");
    // The option counts only on an IBM JVM that is not OpenJ9; elsewhere the value is true whether
    // or not it is set.
    s.withWait = (ourIsIbm && !ourIsOpenJ9) ? ourOptions.hasInternalOption("_with_wait") : true;
    s.skipCurrentTimeMillis = ourOptions.hasInternalOption("_skip_currentTimeMillis");
    s.withNanoTime = ourOptions.hasInternalOption("_with_nanoTime");
    s.withIntrinsicCandidates = ourOptions.hasInternalOption("_with_intrinsic_candidates");
    s.intrinsicCandidatesDebug = ourOptions.isDebugEnabled("intrinsic_candidates");
    switchesRead = true;
}
