/*
 * Returns a pointer to static text, which callers must not free.
 */
#include "foundation/Version.h"

namespace zor {
const char* shortVersion() { return kShortVersion; }
}  // namespace zor
