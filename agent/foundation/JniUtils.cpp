/*
 * Raises and reports Java exceptions from native code and converts strings, arrays and paths
 * between JNI and the agent's own types. Most JNI calls are not allowed while an exception is
 * pending, so the helpers clear it, or set it aside and raise it again, before they go on.
 * Failures are handled in three ways: assertJni makes them fatal, some converters return null, and
 * the throw functions leave a Java exception pending, after which the native should return to its
 * caller.
 */
#include "foundation/JniUtils.h"

#include <atomic>
#include <cstring>

#include "foundation/AgentLog.h"

// java/lang/RuntimeException, filled at the first throw and kept.
static std::atomic<jclass> runtimeExceptionClass{nullptr};

// Must be called with no exception pending, because findClass ends in assertJni. The cache holds a
// global reference: a local one would be valid only in this thread and until the native returns.
static jclass cachedRuntimeException(JNIEnv* env) {
  jclass cached = runtimeExceptionClass.load(std::memory_order_acquire);
  if (cached != nullptr) {
    return cached;
  }
  jclass local = findClass(env, "java/lang/RuntimeException");
  jclass global = static_cast<jclass>(env->NewGlobalRef(local));
  env->DeleteLocalRef(local);
  jclass expected = nullptr;
  // On a lost race the exchange stores the winner's reference in expected, which is why that is
  // returned after the own one is deleted.
  if (!runtimeExceptionClass.compare_exchange_strong(expected, global, std::memory_order_acq_rel)) {
    // Another thread filled it first: both name the same class.
    env->DeleteGlobalRef(global);
    return expected;
  }
  return global;
}

static void throwWithMessage(JNIEnv* env, const char* message) {
  // A native's boundary raises its exception also after assertJni left the
  // failed call's exception pending: the new one takes its place (as ThrowNew
  // would), and the class lookup must not run with an exception pending.
  if (env->ExceptionCheck()) {
    env->ExceptionClear();
  }
  env->ThrowNew(cachedRuntimeException(env), message);
}

void throwRuntimeException(JNIEnv* env, const ZString& message) { throwWithMessage(env, message.text); }

// The class name takes the slash form, as in "java/lang/IllegalArgumentException". An exception
// that is already pending is dropped in favour of the new one.
void throwJavaException(JNIEnv* env, const char* className, const ZString& message) {
  if (env->ExceptionCheck()) {
    env->ExceptionClear();
  }
  jclass type = env->FindClass(className);
  if (type == nullptr) {
    return;  // NoClassDefFoundError is pending instead
  }
  env->ThrowNew(type, message.text);
  env->DeleteLocalRef(type);
}

void throwNativeAssertion(JNIEnv* env) {
  throwWithMessage(env, "assertion failed in native code; see agent log for detail");
}

void throwDbOome(JNIEnv* env) { throwWithMessage(env, "db::oome"); }

// Does not clear the exception: describeThrowable raises it again after reading it, so it is still
// pending when fatalError is called.
void assertJni(JNIEnv* env, const char* file, i32 line) {
  jthrowable pending = env->ExceptionOccurred();
  if (pending == nullptr) {
    return;
  }
  ZString message("assertJni failed at ");
  message.append(file);
  message.append(":");
  message.append(static_cast<long long>(line));
  message.append("\n");
  message.append(describeThrowable(env, pending));
  env->DeleteLocalRef(pending);
  fatalError(message, "JniUtils", 48);
}

void clearRetransformException(JNIEnv* env) {
  jthrowable pending = env->ExceptionOccurred();
  if (pending == nullptr) {
    return;
  }
  env->DeleteLocalRef(pending);
  env->ExceptionClear();
  logMessage(ZString("warning: (additional info) retransform failed with JNI exception"));
}

// Returns a local reference that the caller deletes. A failed lookup leaves an exception pending,
// which assertJni turns into a fatal error, so the name is logged before that.
jclass findClass(JNIEnv* env, const char* name) {
  jclass klass = env->FindClass(name);
  if (klass == nullptr) {
    logMessage(ZString("findClass failed: ") + name);
  }
  assertJni(env, "JniUtils", 124);
  return klass;
}

// True (and the exception cleared) when the last JNI call threw.
static bool failed(JNIEnv* env) {
  if (env->ExceptionCheck()) {
    env->ExceptionClear();
    return true;
  }
  return false;
}

// The steps of describeThrowable; they run with no exception pending.
static ZString describeCleared(JNIEnv* env, jthrowable throwable) {
  // Stays empty on every early return, so the caller gets either the full
  // "java.lang.IllegalStateException: closed" form or nothing. A throwable whose getMessage
  // returns null also gives an empty text, without its class name.
  ZString result;
  jclass klass = env->GetObjectClass(throwable);
  if (klass == nullptr) {
    return result;
  }
  jclass classClass = env->FindClass("java/lang/Class");
  if (failed(env) || classClass == nullptr) {
    env->DeleteLocalRef(klass);
    return result;
  }
  // getName is looked up on java.lang.Class because klass is itself the object it is called on;
  // getMessage below is looked up on the throwable's own class.
  jmethodID getName = env->GetMethodID(classClass, "getName", "()Ljava/lang/String;");
  env->DeleteLocalRef(classClass);
  if (failed(env) || getName == nullptr) {
    env->DeleteLocalRef(klass);
    return result;
  }
  auto name = static_cast<jstring>(env->CallObjectMethod(klass, getName));
  if (failed(env) || name == nullptr) {
    env->DeleteLocalRef(klass);
    return result;
  }
  jmethodID getMessage = env->GetMethodID(klass, "getMessage", "()Ljava/lang/String;");
  env->DeleteLocalRef(klass);
  if (failed(env) || getMessage == nullptr) {
    env->DeleteLocalRef(name);
    return result;
  }
  auto message = static_cast<jstring>(env->CallObjectMethod(throwable, getMessage));
  if (failed(env) || message == nullptr) {
    env->DeleteLocalRef(name);
    return result;
  }
  result = jstringToUtf(env, name) + ": ";
  result.append(jstringToUtf(env, message));
  env->DeleteLocalRef(name);
  env->DeleteLocalRef(message);
  return result;
}

ZString describeThrowable(JNIEnv* env, jthrowable throwable) {
  if (throwable == nullptr) {
    return ZString();
  }
  // JNI may not be called with an exception pending: set it aside, describe
  // the throwable, and raise it again.
  jthrowable pending = env->ExceptionOccurred();
  if (pending != nullptr) {
    env->ExceptionClear();
  }
  ZString result = describeCleared(env, throwable);
  // The pending exception may be the described throwable itself, as when assertJni calls; it is
  // raised again either way, so callers that want it gone must clear it themselves.
  if (pending != nullptr) {
    env->Throw(pending);
    env->DeleteLocalRef(pending);
  }
  return result;
}

// A failed conversion is cleared and reported only as null, so the caller can go on making JNI
// calls but cannot tell a failure from a null text.
jstring newStringUtf(JNIEnv* env, const char* text) {
  if (text == nullptr) {
    return nullptr;
  }
  jstring s = env->NewStringUTF(text);
  if (env->ExceptionOccurred() != nullptr) {
    env->ExceptionClear();
    return nullptr;
  }
  return s;
}

jstring newStringUtf(JNIEnv* env, const ZString& text) { return newStringUtf(env, text.text); }

// The bytes are JNI's modified UTF-8, where U+0000 is written as two nonzero bytes, so strlen
// finds the end of the whole string. A null string becomes an empty text.
ZString jstringToUtf(JNIEnv* env, jstring string) {
  if (string == nullptr) {
    return ZString();
  }
  const char* chars = env->GetStringUTFChars(string, nullptr);
  if (chars == nullptr) {
    zstringAssertionFailed(108);
  }
  ZString result(chars, static_cast<i32>(std::strlen(chars)));
  env->ReleaseStringUTFChars(string, chars);
  return result;
}

// The caller owns the returned object and must delete it. Unlike jstringToUtf, it keeps null apart
// from empty and answers a failed conversion with a log entry and null instead of an assertion.
ZString* jstringToNewUtf(JNIEnv* env, jstring string) {
  if (string == nullptr) {
    return nullptr;
  }
  const char* chars = env->GetStringUTFChars(string, nullptr);
  if (chars == nullptr) {
    logMessage(ZString("error: GetStringUTFChars failed"));
    jthrowable pending = env->ExceptionOccurred();
    if (pending != nullptr) {
      logWithMemory(ZString("(previous error additional info): exception message: ") +
                    describeThrowable(env, pending));
      // Still needed here, since describeThrowable has put the exception back.
      env->ExceptionClear();
      env->DeleteLocalRef(pending);
    }
    return nullptr;
  }
  auto* result = new ZString(chars, static_cast<i32>(std::strlen(chars)));
  env->ReleaseStringUTFChars(string, chars);
  return result;
}

ZWString jstringToWide(JNIEnv* env, jstring string) {
  if (string == nullptr) {
    return ZWString();
  }
  // These are UTF-16 units without a promised terminator, so the length comes from GetStringLength
  // and embedded NULs are kept.
  const jchar* chars = env->GetStringChars(string, nullptr);
  const jsize length = env->GetStringLength(string);
  if (chars == nullptr) {
    zstringAssertionFailed(115);
  }
  ZWString result(reinterpret_cast<const char16_t*>(chars), length);
  env->ReleaseStringChars(string, chars);
  return result;
}

jobjectArray vectorToJstringArray(JNIEnv* env, ZVector<ZString>* strings) {
  if (strings == nullptr) {
    assertionFailed("assertion failed: value is NULL", "JniUtils", 88);
  }
  jclass stringClass = findClass(env, "java/lang/String");
  jobjectArray array = env->NewObjectArray(strings->size, stringClass, nullptr);
  assertJni(env, "JniUtils", 92);
  env->DeleteLocalRef(stringClass);
  for (i32 i = 0; i < strings->size; i++) {
    jstring element = newStringUtf(env, strings->get(i));
    env->SetObjectArrayElement(array, i, element);
    // Deleted in each round so that a long list does not fill the local reference table. An
    // element that could not be converted leaves its slot null.
    if (element != nullptr) {
      env->DeleteLocalRef(element);
    }
  }
  return array;
}

void jstringArrayToVector(JNIEnv* env, jobjectArray array, ZVector<ZString>* out) {
  if (array == nullptr) {
    assertionFailed("assertion failed: value is NULL", "JniUtils", 105);
  }
  if (out == nullptr) {
    assertionFailed("assertion failed: value is NULL", "JniUtils", 106);
  }
  const jsize length = env->GetArrayLength(array);
  for (jsize i = 0; i < length; i++) {
    auto element = static_cast<jstring>(env->GetObjectArrayElement(array, i));
    // A null element is added as an empty text, so the order and number of the elements are kept.
    out->add(jstringToUtf(env, element));
    if (element != nullptr) {
      env->DeleteLocalRef(element);
    }
  }
}

jintArray vectorToJintArray(JNIEnv* env, ZVector<int>* values) {
  jintArray array = env->NewIntArray(values->size);
  // The OutOfMemoryError of the failed allocation stays pending for the caller, unlike in
  // vectorToJstringArray, where it is fatal.
  if (array == nullptr) {
    return nullptr;
  }
  auto* data = static_cast<jint*>(env->GetPrimitiveArrayCritical(array, nullptr));
  if (data == nullptr) {
    return nullptr;
  }
  CriticalArrayGuard guard(env, array, data, 0);
  // Only plain copying happens here: JNI forbids other JNI calls and blocking while a critical
  // array is held.
  for (i32 i = 0; i < values->size; i++) {
    data[i] = values->get(i);
  }
  return array;
}

jbyteArray vectorToJbyteArray(JNIEnv* env, ZVector<unsigned char>* bytes) {
  jbyteArray array = env->NewByteArray(bytes->size);
  if (array == nullptr) {
    return nullptr;
  }
  env->SetByteArrayRegion(array, 0, bytes->size, reinterpret_cast<const jbyte*>(bytes->data));
  return array;
}

// Accepts only well-formed UTF-16 without NUL, since a NUL would cut the path short in system
// calls and a lone surrogate has no valid UTF-8 form. D83D DE00 passes as one pair; D83D followed
// by 0041 is refused at the index of D83D. A null string passes as an empty path.
bool jstringToPath(JNIEnv* env, jstring string, ZString& path, ZString& refusal) {
  const ZWString units = jstringToWide(env, string);
  for (i32 i = 0; i < units.length; i++) {
    const char16_t u = units.text[i];
    const bool high = u >= 0xD800 && u <= 0xDBFF;
    const bool low = u >= 0xDC00 && u <= 0xDFFF;
    // The bound check makes a high surrogate in the last position count as unpaired. Skipping both
    // units of a pair means that a low one reached by the loop has no partner.
    if (high && i + 1 < units.length && units.text[i + 1] >= 0xDC00 && units.text[i + 1] <= 0xDFFF) {
      i++;
      continue;
    }
    if (u == 0 || high || low) {
      refusal = ZString(u == 0 ? "the path holds a NUL character at index " : "the path holds an unpaired surrogate at index ");
      refusal.append(static_cast<long long>(i));
      // Filled on refusal too, so only the return value tells whether the path may be used.
      path = ZString(units);
      return false;
    }
  }
  path = ZString(units);
  return true;
}

// On false an IllegalArgumentException is normally pending, with a text such as "Invalid path: the
// path holds a NUL character at index 3", and the native should return at once.
bool jstringToPathOrThrow(JNIEnv* env, jstring string, ZString& path) {
  ZString refusal;
  if (jstringToPath(env, string, path, refusal)) {
    return true;
  }
  throwJavaException(env, "java/lang/IllegalArgumentException", ZString("Invalid path: ") + refusal);
  return false;
}
