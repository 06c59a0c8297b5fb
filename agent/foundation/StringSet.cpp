/*
 * Keeps distinct texts in buckets by hash, so texts with equal hashes share a bucket and are told
 * apart by comparison.
 */
#include "foundation/StringSet.h"

#include <memory>

StringSet::StringSet(i32 initialCapacity) : map(initialCapacity) {}

StringSet::~StringSet() { map.deleteValuesAndFree(); }

// The mask clears the sign bit, so a hash of -1 becomes 2147483647.
i32 StringSet::hashOf(const ZString& text) { return textHash(text.text, text.length) & 0x7FFFFFFF; }

bool StringSet::add(const ZString& text) {
  const i32 h = hashOf(text);
  const i32 slot = map.indexOf(h);
  if (slot != -1 && map.values[slot] != nullptr) {
    ZVectorSafe<ZString>* bucket = map.values[slot];
    if (bucket->indexOf(text) != -1) {
      return false;
    }
    bucket->add(text);
    count++;
    return true;
  }
  // The pointer owns the new bucket until the map holds it, so an unwinding add or put does not
  // leak it.
  std::unique_ptr<ZVectorSafe<ZString>> bucket(new ZVectorSafe<ZString>());
  bucket->add(text);
  map.put(h, bucket.get());
  bucket.release();
  count++;
  return true;
}

bool StringSet::contains(const ZString& text) const {
  const i32 slot = map.indexOf(hashOf(text));
  return slot != -1 && map.values[slot] != nullptr && map.values[slot]->indexOf(text) != -1;
}

void StringSet::deleteValuesAndFree() {
  map.deleteValuesAndFree();
  map.init();
  count = 0;
}
