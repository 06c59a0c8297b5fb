#pragma once

#include "classfile/ConstantTextRefInfo.h"

// CONSTANT_Class: the index of the Utf8 entry holding the internal name.
class ConstantClassInfo : public ConstantTextRefInfo {
public:
    explicit ConstantClassInfo(DataInput& in);
    explicit ConstantClassInfo(i32 nameIndex);

    i32 getNameIndex() const { return textIndex; }
    bool hasNameIndex(i32 i) const;
    const ZString& getName(const ConstantPool& pool) const;
};
