/*
 * Passes its own name to EmptyAttribute with the index and length.
 */
#include "classfile/SyntheticAttribute.h"

SyntheticAttribute::SyntheticAttribute(i32 nameIndex, i32 length) : EmptyAttribute(nameIndex, length, "SyntheticAttribute") {}
