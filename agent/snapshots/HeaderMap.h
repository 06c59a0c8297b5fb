#pragma once

#include "foundation/ZString.h"
#include "foundation/ZVector.h"

// The ordered key/value texts of a snapshot header: pair i is keys[i] and
// values[i], in the order the keys were first put.
class HeaderMap {
 public:
  ZVector<ZString> keys;
  ZVector<ZString> values;

  // Replaces the value of a present key (same bytes), else appends the pair.
  void put(const ZString& key, const ZString& value);
};
