#pragma once

#include "classfile/ConstantMemberRefInfo.h"

// CONSTANT_Fieldref: the Class entry of the owner and the NameAndType entry.
class ConstantFieldRefInfo : public ConstantMemberRefInfo {
public:
    explicit ConstantFieldRefInfo(DataInput& in);
    ConstantFieldRefInfo(i32 classIndex, i32 nameAndTypeIndex);

    bool equals(i32 classIndex, i32 nameAndTypeIndex) const;
};
