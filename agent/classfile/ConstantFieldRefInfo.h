#pragma once

#include "classfile/ConstantPoolInfo.h"

// CONSTANT_Fieldref: the Class entry of the owner and the NameAndType entry.
class ConstantFieldRefInfo : public ConstantPoolInfo {
public:
    explicit ConstantFieldRefInfo(DataInput& in);
    ConstantFieldRefInfo(i32 classIndex, i32 nameAndTypeIndex);
    void write(DataOutput& out) const override;

    i32 getClassIndex() const { return classIndex; }
    i32 getNameAndTypeIndex() const { return nameAndTypeIndex; }
    bool equals(i32 classIndex, i32 nameAndTypeIndex) const;

private:
    i32 classIndex;
    i32 nameAndTypeIndex;
};
