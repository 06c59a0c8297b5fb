/*
 * Keeps a heap array whose length is fixed at construction and checks each index before use,
 * passing a bad one with the size to zvectorFail, which does not return.
 */
#pragma once

#include "foundation/Types.h"

[[noreturn]] void zvectorFail(const char* tag, i32 a, i32 b);

// A fixed-size, zero-filled array; it never grows.
template <typename T>
class ZPresizedVector {
 public:
  i32 size;
  T* data;

  explicit ZPresizedVector(int n) : size(0), data(nullptr) {
    // This must precede the cast to size_t, which would turn -1 into a huge count. Zero is
    // accepted, and then no index is valid.
    if (n < 0) zvectorFail("p_vector::p_vector", n, -1);
    data = new T[static_cast<size_t>(n)]();
    size = n;
  }
  // The destructor deletes data, so a copied pointer would be deleted twice.
  ZPresizedVector(const ZPresizedVector&) = delete;
  ZPresizedVector& operator=(const ZPresizedVector&) = delete;
  virtual ~ZPresizedVector() { delete[] data; }

  T& operator[](int index) {
    if (index < 0 || index >= size) zvectorFail("p_vector::[]", index, size);
    return data[index];
  }
  const T& operator[](int index) const {
    if (index < 0 || index >= size) zvectorFail("p_vector::[]", index, size);
    return data[index];
  }
  T& get(int index) {
    if (index < 0 || index >= size) zvectorFail("p_vector::get", index, size);
    return data[index];
  }
  const T& get(int index) const {
    if (index < 0 || index >= size) zvectorFail("p_vector::get", index, size);
    return data[index];
  }
  void set(int index, const T& value) {
    if (index < 0 || index >= size) zvectorFail("p_vector::set", index, size);
    data[index] = value;
  }
};
