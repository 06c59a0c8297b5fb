#pragma once

#include "classfile/AttributeInfo.h"

class DataInput;

// An attribute held as its raw body: one heap block of exactly `length`
// bytes, written back unchanged.
class RawAttribute : public AttributeInfo {
public:
    void writeInfo(DataOutput& out) const override;
    ~RawAttribute() override;

    const u8* getInfo() const { return info; }

protected:
    RawAttribute(DataInput& in, i32 nameIndex, i32 length);
    // Takes a copy of the bytes.
    RawAttribute(i32 nameIndex, const u8* bytes, i32 length);

    u8* info;
    bool infoInArena;
};
