#pragma once

#include "classfile/ConstantPoolInfo.h"

// What CONSTANT_Class and CONSTANT_String share: the index of one Utf8
// entry. The checks report at the unit of the entry's own kind.
class ConstantTextRefInfo : public ConstantPoolInfo {
public:
    void write(DataOutput& out) const override;

protected:
    ConstantTextRefInfo(u32 tag, DataInput& in, const char* unit);
    ConstantTextRefInfo(u32 tag, i32 textIndex, const char* unit);

    bool hasTextIndex(i32 i, const char* unit) const;

    i32 textIndex;
};
