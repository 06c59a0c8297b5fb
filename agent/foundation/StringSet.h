#pragma once

#include "foundation/Types.h"
#include "foundation/ZMap.h"
#include "foundation/ZString.h"
#include "foundation/ZVector.h"

// A set of texts: a map from the text hash (signed bytes, h := 31 * h + c,
// taken & 0x7FFFFFFF) to a bucket of the distinct texts with that hash. The
// set owns its buckets and the copies of the texts in them. It takes no
// lock; its owners guard it.
class StringSet {
 public:
  ZMap<i32, ZVectorSafe<ZString>*> map;
  i32 count = 0;

  explicit StringSet(i32 initialCapacity = 10);
  StringSet(const StringSet&) = delete;
  StringSet& operator=(const StringSet&) = delete;
  ~StringSet();

  // True when the text was added, false when it was there already.
  bool add(const ZString& text);
  bool contains(const ZString& text) const;

  // Deletes the buckets and the texts in them; the set is empty afterwards.
  void deleteValuesAndFree();

  static i32 hashOf(const ZString& text);
};
