#pragma once

#include <jni.h>

#include "foundation/Fatal.h"
#include "foundation/Types.h"

// Scoped pins of Java primitive arrays (GetPrimitiveArrayCritical) for the
// heap-analysis natives. A null array is a broken invariant, caught before
// any JNI function sees it. A pin the JVM refuses leaves `data` null and a
// Java exception pending: the native then returns at once, and the guards
// already constructed release their arrays in reverse order.
//
// While an array is pinned no JNI call other than the pins and releases may
// be made, so array lengths are read with criticalArrayLength before the
// first pin.

// GetArrayLength of an array that must not be null ("assertion failed:
// value is NULL" at file:line otherwise, before any JNI call with it).
inline i32 criticalArrayLength(JNIEnv* env, jarray array, const char* file, i32 line) {
  if (array == nullptr) assertionFailed("assertion failed: value is NULL", file, line);
  return env->GetArrayLength(array);
}

template <typename T, jint kReleaseMode>
class CriticalArray {
 public:
  CriticalArray(JNIEnv* env, jarray array, const char* file, i32 line) : data(nullptr), env(env), array(array) {
    if (array == nullptr) assertionFailed("assertion failed: value is NULL", file, line);
    data = static_cast<T*>(env->GetPrimitiveArrayCritical(array, nullptr));
  }
  ~CriticalArray() { release(); }
  CriticalArray(const CriticalArray&) = delete;
  CriticalArray& operator=(const CriticalArray&) = delete;

  // The JVM refused the pin (a Java exception is pending).
  bool failed() const { return data == nullptr; }

  // Ends the pin early; the destructor then does nothing.
  void release() {
    if (data != nullptr) {
      env->ReleasePrimitiveArrayCritical(array, data, kReleaseMode);
      data = nullptr;
    }
  }

  T& operator[](i64 index) { return data[index]; }

  T* data;

 private:
  JNIEnv* env;
  jarray array;
};

// Input arrays: released with JNI_ABORT, nothing is copied back.
template <typename T>
class ReadOnlyCriticalArray : public CriticalArray<T, JNI_ABORT> {
 public:
  using CriticalArray<T, JNI_ABORT>::CriticalArray;
  void releaseCriticalArrayAbort() { this->release(); }
};

// Arrays the native writes: released with mode 0 (copied back and freed).
template <typename T>
class WritableCriticalArray : public CriticalArray<T, 0> {
 public:
  using CriticalArray<T, 0>::CriticalArray;
};
