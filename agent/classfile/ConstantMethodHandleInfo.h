/*
 * Models a pool entry that is filled from the input and has no setters, so its kind and index stay
 * as read.
 */
#pragma once

#include "classfile/ConstantPoolInfo.h"

// CONSTANT_MethodHandle: u1 reference kind (1..9), u2 reference index.
class ConstantMethodHandleInfo : public ConstantPoolInfo {
public:
    explicit ConstantMethodHandleInfo(DataInput& in);
    void write(DataOutput& out) const override;

    i32 getReferenceKind() const { return referenceKind; }
    i32 getReferenceIndex() const { return referenceIndex; }

private:
    i32 referenceKind;
    i32 referenceIndex;
};
