#pragma once

#include "classfile/ConstantMemberRefInfo.h"

// CONSTANT_Methodref: the Class entry of the owner and the NameAndType entry.
class ConstantMethodRefInfo : public ConstantMemberRefInfo {
public:
    explicit ConstantMethodRefInfo(DataInput& in);
    ConstantMethodRefInfo(i32 classIndex, i32 nameAndTypeIndex);

    bool equals(i32 classIndex, i32 nameAndTypeIndex) const;
    using ConstantMemberRefInfo::getClassName;
    using ConstantMemberRefInfo::getDescriptor;
    using ConstantMemberRefInfo::getName;
};
