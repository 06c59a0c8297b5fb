/*
 * Leaves reading and storing the body to RawAttribute.
 */
#include "classfile/UnknownAttribute.h"

UnknownAttribute::UnknownAttribute(DataInput& in, i32 nameIndex, i32 length) : RawAttribute(in, nameIndex, length) {}
