#pragma once

#include "classfile/ConstantTextRefInfo.h"

// CONSTANT_String: the index of the Utf8 entry holding the text.
class ConstantStringInfo : public ConstantTextRefInfo {
public:
    explicit ConstantStringInfo(DataInput& in);
    explicit ConstantStringInfo(i32 stringIndex);

    i32 getStringIndex() const { return textIndex; }
    bool hasStringIndex(i32 i) const;
};
