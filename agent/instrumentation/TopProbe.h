#pragma once

#include "foundation/Types.h"
#include "foundation/ZString.h"
#include "foundation/ZVector.h"

class ProbeDescriptor;

// One top-level probe class: its dotted name, its activity mode (0 off, 1 on,
// 2 auto: active while CPU sampling or tracing runs, -1 disabled), the
// descriptors of the class and its inner classes (not owned) and the ids of
// the event tables created on its behalf. Never destroyed.
class TopProbe {
 public:
  ZString name;
  i32 mode;
  ZVector<ProbeDescriptor*> descriptors;
  ZVector<int> eventTableIds;

  TopProbe(const ZString& name, i32 mode) : name(name), mode(mode) {}
  TopProbe(const TopProbe&) = delete;
  TopProbe& operator=(const TopProbe&) = delete;
};
