// The least forms of the start-up and control steps whose subsystems are not
// built yet. Each keeps the name and signature of the function it stands for.
#include "core/CpuProfiling.h"

// No class is instrumented yet, so none loaded before an attach needs it.
void retransformClassesLoadedBeforeAttach(JNIEnv*) {}
