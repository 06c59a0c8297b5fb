#pragma once

#include "classfile/LocalVariableListAttribute.h"

// LocalVariableTable: the debug entries of a method's locals.
class LocalVariableTableAttribute : public LocalVariableListAttribute {
public:
    LocalVariableTableAttribute(DataInput& in, i32 nameIndex, i32 length);
};
