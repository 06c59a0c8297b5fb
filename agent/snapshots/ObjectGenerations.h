#pragma once

#include <jni.h>
#include <jvmti.h>

#include "foundation/Types.h"
#include "foundation/ZString.h"

// Object generations: numbered, described moments of the JVM's life (the
// "generation" table). Starting one stamps its number into the high half of
// the main environment's tag of every object that has no generation yet,
// so that each object carries the first generation in which it was seen.

// Starts a new generation (record and number from the table's index pool,
// time in uptime milliseconds) and stamps the objects. The caller holds
// ourLock.
void advanceGeneration(JNIEnv* jni, const ZString& description);
// The number of the latest generation; 0 before the first.
i32 currentGeneration();
// The heap-iteration callback of advanceGeneration.
jvmtiIterationControl JNICALL stampGenerationCallback(jlong classTag, jlong size, jlong* tag, void* userData);
