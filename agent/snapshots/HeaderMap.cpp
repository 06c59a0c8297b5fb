/*
 * Keeps two parallel lists in step, so that one index addresses both halves of a pair.
 */
#include "snapshots/HeaderMap.h"

void HeaderMap::put(const ZString& key, const ZString& value) {
  const i32 i = keys.indexOf(key);
  if (i >= 0) {
    values.set(i, value);
    return;
  }
  keys.add(key);
  values.add(value);
}
