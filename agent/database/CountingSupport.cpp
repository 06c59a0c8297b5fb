#include "database/CountingSupport.h"

#include "core/JavaGlobals.h"
#include "database/DB.h"
#include "foundation/AgentLog.h"
#include "foundation/Fatal.h"
#include "foundation/JniUtils.h"

bool unsafeCreated = false;
ZVector<long long*>& callCounters = *new ZVector<long long*>();
ZVector<long long*>& allocObjectCounters = *new ZVector<long long*>();

bool ensureUnsafeCreated(JNIEnv* env) {
  if (unsafeCreated) {
    return true;
  }
  logMessage("ensureUnsafeCreated()");
  auto core = static_cast<jclass>(coreClass);
  jmethodID method = core == nullptr ? nullptr : env->GetStaticMethodID(core, "ensureUnsafeCreated", "()Z");
  if (method == nullptr) {
    assertionFailed("assertion failed: value is NULL", "CountingSupport", 44);
  }
  unsafeCreated = env->CallStaticBooleanMethod(core, method) == JNI_TRUE;
  assertJni(env, "CountingSupport", 47);
  return unsafeCreated;
}

// Least forms: no counter is handed out yet (the counting instrumentation
// is not built), so there is nothing to fold and nothing to rebase.
void foldCallCounters(ScopedLock&, CallCountTable*, ZVector<long long*>&) {}
void foldAllocObjectCounters(ScopedLock&, AllocObjectCountTable*, ZVector<long long*>&) {}
void rebaseCallCounts(ScopedLock&) {
  if (ourDb == nullptr) {
    assertionFailed("db is NULL", "CountingSupport", 52);
  }
}
void rebaseAllocObjectCounts(ScopedLock&) {
  if (ourDb == nullptr) {
    assertionFailed("db is NULL", "CountingSupport", 74);
  }
}
