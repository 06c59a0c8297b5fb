/*
 * Turns a failed model check into a fatal assertion, with separate wording for null.
 */
#include "classfile/ClassFileChecks.h"

#include "foundation/Fatal.h"

void classFileCheckFailed(const char* unit, i32 line) {
    assertionFailed("assertion failed", unit, line);
}

void classFileNullFailed(const char* unit, i32 line) {
    assertionFailed("assertion failed: value is NULL", unit, line);
}
