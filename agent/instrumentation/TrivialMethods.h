#pragma once

#include "foundation/Types.h"

class MethodInfo;

// A method too simple to be worth rewriting (the tracing patcher's rule).
bool isTrivialMethod(MethodInfo& method, i32* reason);
