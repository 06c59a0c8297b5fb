#pragma once

#include "foundation/Types.h"
#include "foundation/ZString.h"
#include "foundation/ZVector.h"

// Activity mode of a probe.
enum PROBE_ACTIVITY_MODE : i32 {
  PROBE_DISABLED = -1,
  PROBE_OFF = 0,
  PROBE_ON = 1,
  PROBE_AUTO = 2,
};

// Probe class names with their activity modes; probes not listed get
// defaultMode.
class ProbeModeList {
 public:
  ZVectorSafe<ZString> names;
  ZVectorSafe<PROBE_ACTIVITY_MODE> modes;
  PROBE_ACTIVITY_MODE defaultMode = PROBE_ON;

  // Replaces the mode of a listed name, or appends name and mode.
  void set(const ZString& name, PROBE_ACTIVITY_MODE mode);
  // The mode of the first equal name, else defaultMode.
  PROBE_ACTIVITY_MODE modeOf(const ZString& name) const;
  // Removes the entry at index (name and mode together).
  void removeAt(i32 index);
};
