#pragma once

#include "foundation/Types.h"

// The class-file model's checks: a failed one is a fatal error naming the
// source unit and the place of the check in it.
[[noreturn]] void classFileCheckFailed(const char* unit, i32 line);
[[noreturn]] void classFileNullFailed(const char* unit, i32 line);

inline void classFileCheck(bool ok, const char* unit, i32 line) {
    if (!ok) {
        classFileCheckFailed(unit, line);
    }
}

inline void classFileCheckNotNull(const void* p, const char* unit, i32 line) {
    if (p == nullptr) {
        classFileNullFailed(unit, line);
    }
}
