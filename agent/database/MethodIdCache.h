#pragma once

#include <jni.h>

#include "foundation/Types.h"
#include "foundation/ZMap.h"

// JVMTI method handle -> method id of every method the stack conversion has
// met; filled and read under ourLock.
extern ZMap<jmethodID, i32>& methodIdCache;
