/*
 * Builds the attribute by letting RawAttribute read its body unchanged.
 */
#include "classfile/ParameterAnnotationsAttribute.h"

ParameterAnnotationsAttribute::ParameterAnnotationsAttribute(DataInput& in, i32 nameIndex, i32 length) : RawAttribute(in, nameIndex, length) {}
