#pragma once

#include <jni.h>

#include <new>
#include <type_traits>

#include "foundation/Fatal.h"
#include "foundation/Types.h"
#include "foundation/ZString.h"

// The declaration of an exported com.zorvane.Natives function.
#define ZOR_TOOL_NATIVE(type) extern "C" JNIEXPORT type JNICALL

// The catch at the boundary of the heap-analysis natives: no C++ exception
// ever leaves one of them into the JVM.
//
// - An argument from Java that does not fit the storage (an object index,
//   a count, a bit-set length, a root) is found before anything is written
//   and ends as java.lang.IllegalArgumentException with a text naming the
//   native and the value.
// - An allocation failure is reported ("error: exception caught at
//   <file>:<line>") and ends as RuntimeException "db::oome".
// - A broken invariant (ZORRuntimeException) or anything else is reported
//   the same way and ends as RuntimeException "assertion failed in native
//   code; see agent log for detail".
// When a Java exception is already pending it is kept as it is.
//
// Guards of pinned arrays live inside the body, so they are released as the
// exception passes, before any Java exception is raised.

// What rejectArgument throws; caught only by runAtToolBoundary.
struct BadToolArgument {
  ZString message;
};

[[noreturn]] void rejectArgument(const ZString& message);

// "<native>: <what> <value> outside 0..<n - 1>"
[[noreturn]] void rejectOutside(const char* native, const char* what, i64 value, i64 n);

// The failure half of the boundary: logs, reports and raises the Java
// exception for the exception being handled. Call only from a catch block.
void raiseForCaughtException(JNIEnv* env, const char* file, i32 line) noexcept;

template <typename R, typename Body>
R runAtToolBoundary(JNIEnv* env, const char* file, i32 line, R fallback, Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    raiseForCaughtException(env, file, line);
  }
  return fallback;
}

template <typename Body>
void runAtToolBoundary(JNIEnv* env, const char* file, i32 line, Body&& body) noexcept {
  try {
    body();
  } catch (...) {
    raiseForCaughtException(env, file, line);
  }
}

// Words an ObjectBitSet needs for objects 0..n-1.
inline i64 bitSetWords(i32 n) { return (static_cast<i64>(n) + 31) / 32; }
