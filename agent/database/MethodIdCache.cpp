#include "database/MethodIdCache.h"

// Never destroyed: the JVM may call the agent while static destructors run.
ZMap<jmethodID, i32>& methodIdCache = *new ZMap<jmethodID, i32>(1000);
