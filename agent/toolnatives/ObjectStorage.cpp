/*
 * Sets up the per-object arrays of a snapshot and stores generations in 16-bit entries, with a map
 * for values that do not fit. setGeneration and getGeneration share one encoding: 0 to 65534 sit
 * in the entry itself, while 65535 there sends the reader to the map. The generations array is
 * created by the first nonzero generation, and until then each object reads as 0.
 */
#include "toolnatives/ObjectStorage.h"

#include "foundation/Fatal.h"

namespace {
constexpr i32 kLineObjectCount = 22;
constexpr u32 kLargestDirectGeneration = 65534;
}  // namespace

ObjectStorage::ObjectStorage(i32 objectCount)
    : N(objectCount + 1),
      refs(ZString("r"), N),
      idom(ZString("i"), N),
      generations(nullptr),
      depth(N),
      al(N) {
  if (objectCount < 1) assertionFailed("assertion failed", "ObjectStorage.cpp", kLineObjectCount);
  at.defaultValue = static_cast<u32>(-1);
}

ObjectStorage::~ObjectStorage() { delete generations; }

void ObjectStorage::setGeneration(i32 object, i32 generation) {
  // Zero needs no array while none exists; later it has to be written, as it may replace another
  // value.
  if (generation == 0 && generations == nullptr) return;
  if (generations == nullptr) generations = new OverflowArray<u16>(N);
  // The cast sends negative values to the map too: -1 becomes 4294967295.
  if (static_cast<u32>(generation) > kLargestDirectGeneration) {
    generations->values[object] = 65535;
    generations->overflow.put(object, generation);
  } else {
    generations->values[object] = static_cast<u16>(generation);
  }
}

i32 ObjectStorage::getGeneration(i32 object) const {
  if (generations == nullptr) return 0;
  u16 value = generations->values[object];
  if (value < 65535) return value;
  i32 slot = generations->overflow.indexOf(object);
  return slot < 0 ? 0 : generations->overflow.values[slot];
}

ZString ObjectStorage::getStatistics() const {
  ZString text;
  text.ensureCapacity(1024);
  text.append("AL: ");
  text.append(al.statistics());
  text.append("\n");
  text.append("GEN: ");
  if (generations == nullptr) {
    text.append("null");
  } else {
    text.append(generations->statistics());
  }
  text.append("\n");
  text.append("DEPTHS: ");
  text.append(depth.statistics());
  text.append("\n");
  return text;
}
