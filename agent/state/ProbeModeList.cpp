/*
 * Keeps names and modes in two parallel lists joined by index, so an entry is appended to or
 * removed from both together.
 */
#include "state/ProbeModeList.h"

#include "foundation/ZString.h"

void ProbeModeList::set(const ZString& name, PROBE_ACTIVITY_MODE mode) {
  i32 index = names.indexOf(name);
  if (index < 0) {
    names.add(name);
    modes.add(mode);
    return;
  }
  // Checks the index against the modes list, since it was found in names.
  checkNameValueReplace(index, modes.size);
  modes.set(index, mode);
}

PROBE_ACTIVITY_MODE ProbeModeList::modeOf(const ZString& name) const {
  i32 index = names.indexOf(name);
  if (index < 0) return defaultMode;
  checkNameValueEntry(index, names.size, modes.size);
  return modes.get(index);
}

void ProbeModeList::removeAt(i32 index) {
  names.removeRange(index, index + 1);
  modes.removeRange(index, index + 1);
}
