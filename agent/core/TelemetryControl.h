#pragma once

#include <jni.h>

// Instruments the classes that were loaded before the agent attached, once
// per process, on the first start that needs it (CPU tracing or counting,
// allocation recording); lambda classes are left out. Batches and pauses
// follow the internal options _on_attach_retransform_batch_size,
// _on_attach_retransform_batch_count and _on_attach_retransform_pause_ms.
void retransformClassesLoadedBeforeAttach(JNIEnv* env);
