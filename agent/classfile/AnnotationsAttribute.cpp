/*
 * Leaves the body to RawAttribute, so annotations are decoded only when asked for.
 */
#include "classfile/AnnotationsAttribute.h"

AnnotationsAttribute::AnnotationsAttribute(DataInput& in, i32 nameIndex, i32 length) : RawAttribute(in, nameIndex, length) {}
