/*
 * Passes its unit name to the shared base for attributes without a body.
 */
#include "classfile/DeprecatedAttribute.h"

DeprecatedAttribute::DeprecatedAttribute(i32 nameIndex, i32 length) : EmptyAttribute(nameIndex, length, "DeprecatedAttribute") {}
