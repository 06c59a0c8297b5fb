#pragma once

#include "classfile/ConstantPoolInfo.h"

// CONSTANT_Class: the index of the Utf8 entry holding the internal name.
class ConstantClassInfo : public ConstantPoolInfo {
public:
    explicit ConstantClassInfo(DataInput& in);
    explicit ConstantClassInfo(i32 nameIndex);
    void write(DataOutput& out) const override;

    i32 getNameIndex() const { return nameIndex; }
    bool hasNameIndex(i32 i) const;
    const ZString& getName(const ConstantPool& pool) const;

private:
    i32 nameIndex;
};
