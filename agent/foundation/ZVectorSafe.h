#pragma once

#include "foundation/ZVector.h"

// A vector whose replacement operation reports its own tag.
template <typename T>
class ZVectorSafe : public ZVector<T, 10> {
 public:
  using ZVector<T, 10>::ZVector;
  ZVectorSafe() = default;

  void set(int index, const T& value) {
    if (index < 0 || index >= this->size) this->fail("zvectorsafe::set", index, this->size);
    this->data[index] = value;
  }
};
