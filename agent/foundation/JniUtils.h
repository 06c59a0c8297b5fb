#pragma once

#include <jni.h>

#include "foundation/Fatal.h"
#include "foundation/Types.h"
#include "foundation/ZString.h"
#include "foundation/ZVector.h"

// How the library talks to Java through JNI: pending exceptions after a JNI
// call become fatal errors, native failures become java.lang.RuntimeException,
// and Java strings and arrays are copied into the program's own types. None
// of the helpers takes a lock; each works on the calling thread's JNIEnv.

// Fatal when a Java exception is pending after a JNI call ("assertJni failed
// at <file>:<line>" with the throwable's description); the exception stays
// pending.
void assertJni(JNIEnv* env, const char* file, i32 line);
// The three throw helpers raise java.lang.RuntimeException in place of any
// exception still pending.
void throwRuntimeException(JNIEnv* env, const ZString& message);
// "assertion failed in native code; see agent log for detail"
void throwNativeAssertion(JNIEnv* env);
// "db::oome"
void throwDbOome(JNIEnv* env);
// Raises an exception of the named class (internal name, e.g.
// "java/lang/IllegalArgumentException") in place of any exception pending.
void throwJavaException(JNIEnv* env, const char* className, const ZString& message);
// Clears and logs an exception left by a JVMTI RetransformClasses.
void clearRetransformException(JNIEnv* env);

// FindClass of an internal class name; a class that cannot be found is fatal.
jclass findClass(JNIEnv* env, const char* name);
// "<class name>: <message>", or "" when any step fails or the message is null.
// A pending exception stays pending.
ZString describeThrowable(JNIEnv* env, jthrowable throwable);

// Null text gives null; a failed conversion clears its exception and gives null.
jstring newStringUtf(JNIEnv* env, const char* text);
jstring newStringUtf(JNIEnv* env, const ZString& text);
// The modified UTF-8 bytes of a Java string (empty for null).
ZString jstringToUtf(JNIEnv* env, jstring string);
// As jstringToUtf on the heap, or null (for null or a failed conversion,
// which is logged and cleared).
ZString* jstringToNewUtf(JNIEnv* env, jstring string);
// The UTF-16 units of a Java string (empty for null).
ZWString jstringToWide(JNIEnv* env, jstring string);
// The file path that a Java string names, in the UTF-8 that the system's
// file names use, converted from the string's UTF-16 units (not JNI's
// modified UTF-8, which writes a character outside the BMP as two 3-byte
// halves and a NUL as C0 80, and so names another file). A NUL character
// or an unpaired surrogate cannot be in a name that Java itself would look
// at: false then, with the reason in refusal ("the path holds a NUL
// character at index 4") and in path a text for messages (up to the NUL,
// U+FFFD for a surrogate). Null gives an empty path.
bool jstringToPath(JNIEnv* env, jstring string, ZString& path, ZString& refusal);
// jstringToPath for natives that answer a refused path by an exception:
// java.lang.IllegalArgumentException "Invalid path: " + the reason, and false.
bool jstringToPathOrThrow(JNIEnv* env, jstring string, ZString& path);

jobjectArray vectorToJstringArray(JNIEnv* env, ZVector<ZString>* strings);
void jstringArrayToVector(JNIEnv* env, jobjectArray array, ZVector<ZString>* out);
jintArray vectorToJintArray(JNIEnv* env, ZVector<int>* values);
jbyteArray vectorToJbyteArray(JNIEnv* env, ZVector<unsigned char>* bytes);

// Releases a primitive array's critical region on every way out.
class CriticalArrayGuard {
 public:
  CriticalArrayGuard(JNIEnv* env, jarray array, void* data, jint mode)
      : env(env), array(array), data(data), mode(mode) {}
  ~CriticalArrayGuard() {
    if (data != nullptr) env->ReleasePrimitiveArrayCritical(array, data, mode);
  }
  CriticalArrayGuard(const CriticalArrayGuard&) = delete;
  CriticalArrayGuard& operator=(const CriticalArrayGuard&) = delete;

 private:
  JNIEnv* env;
  jarray array;
  void* data;
  jint mode;
};

// Appends the elements of a Java byte[] (nothing for an empty array).
inline void jbyteArrayToVector(JNIEnv* env, ZVector<unsigned char>* out, jbyteArray array) {
  if (env == nullptr) assertionFailed("assertion failed: value is NULL", "JniUtils", 127);
  if (out == nullptr) assertionFailed("assertion failed: value is NULL", "JniUtils", 128);
  // Checked before the length is asked: GetArrayLength of null is undefined.
  if (array == nullptr) assertionFailed("assertion failed: value is NULL", "JniUtils", 77);
  const jsize length = env->GetArrayLength(array);
  if (length < 1) return;
  auto* data = static_cast<unsigned char*>(env->GetPrimitiveArrayCritical(array, nullptr));
  if (data == nullptr) return;
  CriticalArrayGuard guard(env, array, data, JNI_ABORT);
  for (jsize i = 0; i < length; i++) out->add(data[i]);
}

// Appends the elements of a Java int[] (nothing for an empty array).
inline void jintArrayToVector(JNIEnv* env, ZVector<int>* out, jintArray array) {
  if (env == nullptr) assertionFailed("assertion failed: value is NULL", "JniUtils", 127);
  if (out == nullptr) assertionFailed("assertion failed: value is NULL", "JniUtils", 128);
  if (array == nullptr) assertionFailed("assertion failed: value is NULL", "JniUtils", 77);
  const jsize length = env->GetArrayLength(array);
  if (length < 1) return;
  auto* data = static_cast<jint*>(env->GetPrimitiveArrayCritical(array, nullptr));
  if (data == nullptr) return;
  CriticalArrayGuard guard(env, array, data, JNI_ABORT);
  for (jsize i = 0; i < length; i++) out->add(data[i]);
}
