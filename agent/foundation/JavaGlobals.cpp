/*
 * Holds the JVMTI environment pointers the agent shares, with helpers for error reports, JVMTI
 * memory, heap walks and class names, plus small text tools. Allocation, release and class naming
 * use mainEnv without a null check, so it must be set before they are called. When one of them
 * fails, and getClassName has no default text to fall back on, checkJvmtiError builds the message
 * through describeJvmtiError and passes it to fatalError.
 */
#include "foundation/JavaGlobals.h"

#include "foundation/AgentLog.h"
#include "foundation/Fatal.h"
#include "foundation/SignatureUtil.h"
#include "foundation/StringSet.h"

jvmtiEnv* mainEnv = nullptr;
jvmtiEnv* preAttachClassesEnv = nullptr;
jvmtiEnv* classMirrorEnv = nullptr;
jvmtiEnv* instanceCountingEnv = nullptr;
jvmtiEnv* monitorClassEnv = nullptr;
jvmtiEnv* exceptionEnv = nullptr;
jvmtiEnv* classLoadingEnv = nullptr;
jvmtiEnv* objectMapEnv = nullptr;
jvmtiEnv* allocationClassEnv = nullptr;

ZString describeJvmtiError(jvmtiEnv* env, i32 error) {
  char* name = nullptr;
  // The name stays null without an env or when the lookup fails; otherwise JVMTI allocated it and
  // the same env has to free it.
  if (env != nullptr) {
    env->GetErrorName(static_cast<jvmtiError>(error), &name);
  }
  ZString text;
  text.append(static_cast<long long>(error));
  text.append(":");
  if (name != nullptr) {
    text.append(name);
    env->Deallocate(reinterpret_cast<unsigned char*>(name));
  } else {
    text.append("<null>");
  }
  return text;
}

void checkJvmtiError(i32 error, const char* file, i32 line) {
  if (error == 0) {
    return;
  }
  ZString message("ERROR: JVMTI error ");
  message.append(describeJvmtiError(mainEnv, error));
  message.append(" at ");
  message.append(file);
  message.append(":");
  message.append(static_cast<long long>(line));
  fatalError(message, "JavaGlobals", 91);
}

void* jvmtiAllocate(i64 size) {
  unsigned char* p = nullptr;
  checkJvmtiError(mainEnv->Allocate(size, &p), "JavaGlobals", 84);
  return p;
}

void jvmtiDeallocate(void* pointer) {
  checkJvmtiError(mainEnv->Deallocate(static_cast<unsigned char*>(pointer)), "JavaGlobals", 78);
}

void iterateOverHeap(jvmtiEnv* env, jvmtiHeapObjectCallback callback, void* userData) {
  env->IterateOverHeap(JVMTI_HEAP_OBJECT_EITHER, callback, userData);
}

// A tag of 0 means untagged in JVMTI, so this write takes the object out of later walks over
// tagged objects.
static jvmtiIterationControl JNICALL resetTag(jlong, jlong, jlong* tag, void*) {
  *tag = 0;
  return JVMTI_ITERATION_CONTINUE;
}

void resetAllTags(jvmtiEnv* env) {
  if (env != nullptr) env->IterateOverHeap(JVMTI_HEAP_OBJECT_TAGGED, &resetTag, nullptr);
}

ZString& getClassName(ZString& out, jclass klass, const char* defaultText) {
  if (klass == nullptr) {
    assertionFailed("assertion failed", "JavaGlobals", 109);
  }
  char* signature = nullptr;
  const jvmtiError error = mainEnv->GetClassSignature(klass, &signature, nullptr);
  if (error != JVMTI_ERROR_NONE) {
    if (defaultText != nullptr) {
      out = ZString(defaultText);
      return out;
    }
    checkJvmtiError(error, "JavaGlobals", 119);
  }
  if (signature == nullptr) {
    assertionFailed("assertion failed: value is NULL", "JavaGlobals", 122);
  }
  descriptorToJavaType(out, signature);
  jvmtiDeallocate(signature);
  return out;
}

// Fills the text from the last digit back, four bits at a time, and drops higher digits that do
// not fit: 0x1A2B with 2 digits gives "2B", 0x1F with 4 gives "001F". The range 1 to 16 keeps the
// writes inside the buffer.
ZString toHexString(i64 value, i32 digits) {
  if (digits < 1) {
    zstringAssertionFailed(687);
  }
  if (digits > 16) {
    zstringAssertionFailed(688);
  }
  static const char kDigits[] = "0123456789ABCDEF";
  char text[16];
  u64 v = static_cast<u64>(value);
  for (i32 i = digits - 1; i >= 0; i--) {
    text[i] = kDigits[v & 0xF];
    v >>= 4;
  }
  return ZString(text, digits);
}

ZString toHex8(i32 value) { return toHexString(static_cast<i64>(static_cast<u32>(value)), 8); }

ZString substringBefore(const ZString& text, char c) {
  for (i32 i = 0; i < text.length; i++) {
    if (text.text[i] == c) {
      return text.substring(0, i);
    }
  }
  return text;
}

void logOnceLimited(StringSet& seen, const ZString& message) {
  // Checked before the add, so a full set stops growing; the 20th distinct message is the one that
  // carries the closing note.
  if (seen.count >= 20) {
    return;
  }
  if (!seen.add(message)) {
    return;
  }
  if (seen.count == 20) {
    logMessage(message + "\n    (further similar messages will be skipped...)");
  } else {
    logMessage(message);
  }
}
