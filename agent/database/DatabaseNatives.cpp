// The database-handle natives of the tools' class com.zorvane.Natives.
#include <jni.h>

#include <new>

#include "foundation/Fatal.h"
#include "foundation/JniUtils.h"
#include "foundation/ZString.h"

extern "C" JNIEXPORT jlong JNICALL Java_com_zorvane_Natives_createDatabaseImpl(JNIEnv* env, jobject, jstring) {
  try {
    ZString* handle = new ZString();
    return static_cast<jlong>(reinterpret_cast<intptr_t>(handle));
  } catch (const std::bad_alloc&) {
    reportCaughtException("DatabaseNatives", 18);
    throwDbOome(env);
  } catch (const ZORRuntimeException&) {
    reportCaughtException("DatabaseNatives", 18);
    throwNativeAssertion(env);
  } catch (...) {
    reportCaughtException("DatabaseNatives", 18);
    throwNativeAssertion(env);
  }
  return 0;
}

extern "C" JNIEXPORT void JNICALL Java_com_zorvane_Natives_deleteDatabaseImpl(JNIEnv*, jobject, jlong handle) {
  // 0 is no handle: nothing to free (the tool's JVM must not stop on it).
  if (handle == 0) {
    return;
  }
  delete reinterpret_cast<ZString*>(static_cast<intptr_t>(handle));
}
