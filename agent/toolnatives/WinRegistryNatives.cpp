// Registry natives of com.zorvane.Natives: the operations of WinRegistry.h
// with Java strings. Texts go to Java and back as UTF-16 units, so that
// values keep NUL characters and characters outside the basic plane.

#include <jni.h>

#include <cstdlib>

#include "foundation/JniUtils.h"
#include "foundation/Types.h"
#include "foundation/ZString.h"
#include "toolnatives/ToolNativeBoundary.h"
#include "toolnatives/WinRegistry.h"

namespace {

constexpr const char* kUnit = "WinRegistryNatives.cpp";
// Fixed labels handed to the boundary as the line to report: one for the two reads, the other for
// create, delete and the two setters. They tell the kind of operation, not a position in the
// source.
constexpr i32 kLineRead = 30;
constexpr i32 kLineWrite = 50;

// Translates to the view numbers of WinRegistry.h, where exactly 1 selects the 64-bit registry.
i32 viewOf(jboolean view64) { return view64 == JNI_TRUE ? 1 : 0; }

// Frees a buffer of the registry reads on every way out.
struct FreeOnExit {
  void* data;
  ~FreeOnExit() { free(data); }
};

}  // namespace

ZOR_TOOL_NATIVE(jstring)
Java_com_zorvane_Natives_getWinRegStringValue(JNIEnv* env, jclass, jint root, jstring subkey, jstring name,
                                              jboolean view64) {
  return runAtToolBoundary(env, kUnit, kLineRead, static_cast<jstring>(nullptr), [&]() -> jstring {
    ZWString key = jstringToWide(env, subkey);
    ZWString valueName = jstringToWide(env, name);
    i32 bytes = 0;
    char16_t* buffer = readRegistryString(root, key.text, valueName.text, viewOf(view64), &bytes);
    // Any failed read reaches Java as a null string without an exception; the reason is only in
    // the log.
    if (buffer == nullptr) return nullptr;
    // NewString copies the units, so the buffer can be freed as soon as the lambda ends, even if
    // NewString fails.
    FreeOnExit release{buffer};
    // The stored terminating zero is not part of the text.
    i32 units = (bytes + 1) / 2;
    // Just one zero is dropped. "AB" stored with its terminator is 6 bytes, so 3 units shrink to
    // 2. A value stored without a terminator keeps all its units, and a further zero before the
    // last stays in the text.
    if (units > 0 && buffer[units - 1] == 0) units--;
    return env->NewString(reinterpret_cast<const jchar*>(buffer), units);
  });
}

ZOR_TOOL_NATIVE(jint)
Java_com_zorvane_Natives_getWinRegIntValue(JNIEnv* env, jclass, jstring subkey, jstring name, jboolean view64) {
  return runAtToolBoundary(env, kUnit, kLineRead, static_cast<jint>(0), [&]() -> jint {
    // The temporary strings live until the end of the full expression, so their text pointers stay
    // valid throughout the call.
    return readRegistryInt(jstringToWide(env, subkey).text, jstringToWide(env, name).text, viewOf(view64));
  });
}

ZOR_TOOL_NATIVE(jint) Java_com_zorvane_Natives_createWinRegKey(JNIEnv* env, jclass, jstring subkey, jboolean view64) {
  // The fallback 0 equals the success code, but it is returned only with a Java exception pending,
  // which the caller sees instead.
  return runAtToolBoundary(env, kUnit, kLineWrite, static_cast<jint>(0), [&]() -> jint {
    return createRegistryKey(jstringToWide(env, subkey).text, viewOf(view64));
  });
}

ZOR_TOOL_NATIVE(void)
Java_com_zorvane_Natives_deleteWinRegValue(JNIEnv* env, jclass, jstring subkey, jstring name, jboolean view64) {
  runAtToolBoundary(env, kUnit, kLineWrite, [&] {
    deleteRegistryValue(jstringToWide(env, subkey).text, jstringToWide(env, name).text, viewOf(view64));
  });
}

ZOR_TOOL_NATIVE(void)
Java_com_zorvane_Natives_setWinRegStringValue(JNIEnv* env, jclass, jstring subkey, jstring name, jstring value,
                                              jboolean view64) {
  runAtToolBoundary(env, kUnit, kLineWrite, [&] {
    // Held in a named variable because both its text and its length are passed on; the explicit
    // length is what carries embedded NULs into the store.
    ZWString units = jstringToWide(env, value);
    writeRegistryString(jstringToWide(env, subkey).text, jstringToWide(env, name).text, units.text, units.length,
                        viewOf(view64));
  });
}

ZOR_TOOL_NATIVE(void)
Java_com_zorvane_Natives_setWinRegIntValue(JNIEnv* env, jclass, jstring subkey, jstring name, jint value,
                                           jboolean view64) {
  runAtToolBoundary(env, kUnit, kLineWrite, [&] {
    writeRegistryInt(jstringToWide(env, subkey).text, jstringToWide(env, name).text, value, viewOf(view64));
  });
}
