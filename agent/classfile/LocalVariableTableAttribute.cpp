/*
 * Passes everything to the shared list class, which does the reading.
 */
#include "classfile/LocalVariableTableAttribute.h"

LocalVariableTableAttribute::LocalVariableTableAttribute(DataInput& in, i32 nameIndex, i32 length)
    : LocalVariableListAttribute(in, nameIndex, length) {}
