/*
 * Reads its entries through the shared list class, without additions.
 */
#include "classfile/LocalVariableTypeTableAttribute.h"

LocalVariableTypeTableAttribute::LocalVariableTypeTableAttribute(DataInput& in, i32 nameIndex, i32 length)
    : LocalVariableListAttribute(in, nameIndex, length) {}
