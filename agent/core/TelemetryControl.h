#pragma once

#include <jni.h>

// Instruments the classes that were loaded before the agent attached, once
// per process, on the first start that needs it (CPU tracing or counting,
// allocation recording); lambda classes are left out. Batches and pauses
// follow the internal options _on_attach_retransform_batch_size,
// _on_attach_retransform_batch_count and _on_attach_retransform_pause_ms.
void retransformClassesLoadedBeforeAttach(JNIEnv* env);

// The JVM's heap sampling interval of allocation recording (internal option
// _heap_sampling_interval, 0 by default: every allocation is sampled).
jint heapSamplingInterval();

// Gives the JVM that interval when the agent loads. A thread keeps the
// distance to its next sample that the JVM chose under the interval of the
// thread's creation until it is sampled once, so the interval must be there
// before the threads are made; while the sampling event is off, the JVM
// does not consult it.
void giveHeapSamplingInterval();
