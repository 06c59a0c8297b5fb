#pragma once

#include <jni.h>

namespace zortest {
// The main thread's JNI environment of the embedded JVM.
extern JNIEnv* jvmEnv;
}  // namespace zortest
