#pragma once

#include "classfile/ConstantPoolInfo.h"

// CONSTANT_String: the index of the Utf8 entry holding the text.
class ConstantStringInfo : public ConstantPoolInfo {
public:
    explicit ConstantStringInfo(DataInput& in);
    explicit ConstantStringInfo(i32 stringIndex);
    void write(DataOutput& out) const override;

    i32 getStringIndex() const { return stringIndex; }
    bool hasStringIndex(i32 i) const;

private:
    i32 stringIndex;
};
