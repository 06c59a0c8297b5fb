#pragma once

#include "classfile/AttributeInfo.h"

class DataInput;

// SourceFile: u2 index of the Utf8 entry with the source file's name.
class SourceFileAttribute : public AttributeInfo {
public:
    SourceFileAttribute(DataInput& in, i32 nameIndex, i32 length);
    void writeInfo(DataOutput& out) const override;

    i32 getSourceFileIndex() const { return sourceFileIndex; }
    const ZString& getValue(const ConstantPool& pool) const;

private:
    i32 sourceFileIndex;
};
