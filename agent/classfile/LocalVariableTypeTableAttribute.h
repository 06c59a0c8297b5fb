/*
 * Sets these entries apart by type only; reading, writing and ownership are inherited.
 */
#pragma once

#include "classfile/LocalVariableListAttribute.h"

// LocalVariableTypeTable: as LocalVariableTable, with signatures.
class LocalVariableTypeTableAttribute : public LocalVariableListAttribute {
public:
    LocalVariableTypeTableAttribute(DataInput& in, i32 nameIndex, i32 length);
};
