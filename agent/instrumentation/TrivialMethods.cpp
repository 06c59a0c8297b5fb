#include "instrumentation/TrivialMethods.h"

// Least form until the tracing patcher's rule is in: no method counts as
// trivial.
bool isTrivialMethod(MethodInfo&, i32* reason) {
    if (reason != nullptr) *reason = 0;
    return false;
}
