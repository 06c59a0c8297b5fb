#pragma once

#include "classfile/ConstantMemberRefInfo.h"

// CONSTANT_InterfaceMethodref: the Class entry of the owner and the NameAndType entry.
class ConstantInterfaceMethodRefInfo : public ConstantMemberRefInfo {
public:
    explicit ConstantInterfaceMethodRefInfo(DataInput& in);

    using ConstantMemberRefInfo::getClassName;
    using ConstantMemberRefInfo::getDescriptor;
    using ConstantMemberRefInfo::getName;
};
