/*
 * Asks the Java core class whether its native-memory access exists and remembers a yes, so later
 * calls return without entering Java.
 */
#include "database/CountingSupport.h"

#include "database/DB.h"
#include "foundation/AgentLog.h"
#include "foundation/Fatal.h"
#include "foundation/JniUtils.h"
#include "state/JavaGlobals.h"

bool unsafeCreated = false;

bool ensureUnsafeCreated(JNIEnv* env) {
  if (unsafeCreated) {
    return true;
  }
  logMessage("ensureUnsafeCreated()");
  auto core = static_cast<jclass>(coreClass);
  // A null class skips the lookup, so a missing class and a missing method end in the same
  // assertion.
  jmethodID method = core == nullptr ? nullptr : env->GetStaticMethodID(core, "ensureUnsafeCreated", "()Z");
  if (method == nullptr) {
    assertionFailed("assertion failed: value is NULL", "CountingSupport", 44);
  }
  unsafeCreated = env->CallStaticBooleanMethod(core, method) == JNI_TRUE;
  assertJni(env, "CountingSupport", 47);
  return unsafeCreated;
}
