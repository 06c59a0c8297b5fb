#pragma once

#include <jni.h>

#include "foundation/Types.h"
#include "foundation/ZString.h"

// The least of the object generations that the start-up calls until memory
// profiling is built: a generation is a number that starts at 0 and grows by
// one with every advance (the description is not kept yet).

// Starts a new object generation; called with ourLock held.
void advanceGeneration(JNIEnv* jni, const ZString& description);
// The current generation number (0 before the first).
i32 currentGeneration();
