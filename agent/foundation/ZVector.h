#pragma once

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "foundation/Types.h"
#include "foundation/ZString.h"

// Reports "op=<tag> <a> <b>" as a fatal error at ZVector:5; never returns.
// Shared by every vector type.
[[noreturn]] void zvectorFail(const char* tag, i32 a, i32 b);

// The agent's growable array: N inline slots, then a heap array that
// doubles when full. Every index is checked; a bad one is fatal. The vector
// owns its storage, never what pointer elements point to (see deleteAll).
template <typename T, int N = 10>
class ZVector {
  static_assert(N >= 1);

 public:
  i32 size;
  i32 capacity;
  T* data;
  T inlineData[N];

  ZVector() : size(0), capacity(N), data(inlineData) {}

  explicit ZVector(int initialCapacity) : size(0), capacity(N), data(inlineData) {
    if (initialCapacity < 1) fail("zvector::zvector", initialCapacity, -1);
    if (initialCapacity > N) {
      data = newArray(initialCapacity);
      capacity = initialCapacity;
    }
  }

  // Byte vectors: a copy of count bytes. An empty range gives an empty vector.
  ZVector(const unsigned char* bytes, int count) requires(sizeof(T) == 1 && std::is_integral_v<T>)
      : size(0), capacity(N), data(inlineData) {
    if (count < 0) fail("zvector::zvector", count, -1);
    if (count > N) {
      data = newArray(count);
      capacity = count;
    }
    if (count > 0) std::memcpy(data, bytes, static_cast<size_t>(count));
    size = count;
  }

  ZVector(const ZVector& other) : size(0), capacity(N), data(inlineData) { *this = other; }

  ZVector& operator=(const ZVector& other) {
    if (this == &other) return *this;
    freeHeap();
    if (other.capacity > N) {
      data = newArray(other.capacity);
      capacity = other.capacity;
    }
    for (i32 i = 0; i < other.size; ++i) data[i] = other.data[i];
    size = other.size;
    return *this;
  }

  virtual ~ZVector() { freeHeap(); }

  // --- access -----------------------------------------------------------------

  T& operator[](int index) {
    if (index < 0 || index >= size) fail("zvector::[]", index, size);
    return data[index];
  }
  const T& operator[](int index) const {
    if (index < 0 || index >= size) fail("zvector::[]", index, size);
    return data[index];
  }

  T& get(int index) {
    if (index < 0 || index >= size) fail("zvector::get", index, size);
    return data[index];
  }
  const T& get(int index) const {
    if (index < 0 || index >= size) fail("zvector::get", index, size);
    return data[index];
  }

  void set(int index, const T& value) {
    if (index < 0 || index >= size) fail("zvector::set", index, size);
    data[index] = value;
  }

  T pop() {
    if (size < 1) fail("zvector::pop", size, -1);
    --size;
    return data[size];
  }

  T& peek() {
    if (size < 1) fail("zvector::peek", size, -1);
    return data[size - 1];
  }

  // --- changing -----------------------------------------------------------------

  void add(const T& value) {
    if (size == capacity) {
      // value may be an element of this vector: keep a copy across the move.
      T copy = value;
      grow();
      data[size++] = copy;
      return;
    }
    data[size++] = value;
  }

  void addAll(const ZVector& other) {
    i32 n = other.size;  // other may be this vector
    for (i32 i = 0; i < n; ++i) add(other.get(i));
  }

  // Appends zero elements (null for pointers) until index < size; a negative
  // index changes nothing.
  void ensureIndex(int index) {
    while (index >= size) add(T{});
  }

  // Removes the elements [from, to) and moves the later ones down.
  void removeRange(int from, int to) {
    if (to < 0 || to > size) fail("zvector::removeRange/toIndex", to, size);
    if (from < 0) fail("zvector::removeRange/fromIndex", from, size);
    if (from > to) fail("zvector::removeRange", from, to);
    if (from == to) return;
    for (i32 i = to; i < size; ++i) data[from + i - to] = data[i];
    size -= to - from;
  }

  // Deletes every non-null element (vectors of owned pointers); the storage
  // stays.
  void deleteAll() requires std::is_pointer_v<T> {
    for (i32 i = 0; i < size; ++i) {
      if (data[i] != nullptr) delete data[i];
      data[i] = nullptr;
    }
    size = 0;
  }

  // --- queries -------------------------------------------------------------------

  // First element with the same length and the same units, or -1.
  int indexOf(const ZString& value) const requires std::is_same_v<T, ZString> {
    for (i32 i = 0; i < size; ++i) {
      const ZString& e = data[i];
      if (e.length == value.length && std::memcmp(e.text, value.text, static_cast<size_t>(e.length)) == 0) return i;
    }
    return -1;
  }

  // Ascending: strings in signed-byte strcmp order, integers by value.
  void sort() requires(std::is_same_v<T, ZString> || std::is_integral_v<T>) {
    if (size < 2) return;
    ZVector<const T*> order(size);
    for (i32 i = 0; i < size; ++i) order.add(&data[i]);
    std::sort(order.data, order.data + size, [](const T* a, const T* b) {
      if constexpr (std::is_same_v<T, ZString>) {
        return ZString::compare(*a, *b) < 0;
      } else {
        return *a < *b;
      }
    });
    ZVector<T> sorted(size);
    for (i32 i = 0; i < size; ++i) sorted.add(*order.get(i));
    for (i32 i = 0; i < size; ++i) data[i] = sorted.get(i);
  }

  [[noreturn]] static void fail(const char* tag, i32 a, i32 b) { zvectorFail(tag, a, b); }

 private:
  static T* newArray(i32 n) { return new T[static_cast<size_t>(n)](); }

  void freeHeap() {
    if (data != inlineData) delete[] data;
    data = inlineData;
    capacity = N;
  }

  void grow() {
    i64 doubled = 2 * static_cast<i64>(capacity);
    if (doubled > INT32_MAX) throw std::bad_alloc();
    i32 newCapacity = static_cast<i32>(doubled);
    T* bigger = newArray(newCapacity);
    for (i32 i = 0; i < size; ++i) bigger[i] = data[i];
    if (data != inlineData) delete[] data;
    data = bigger;
    capacity = newCapacity;
  }
};

// The two other vector types, so that one include serves all of them.
#include "foundation/ZPresizedVector.h"
#include "foundation/ZVectorSafe.h"
