#pragma once

#include "classfile/AttributeInfo.h"
#include "classfile/LocalVariable.h"

class DataInput;

// LocalVariableTable: the debug entries of a method's locals.
class LocalVariableTableAttribute : public AttributeInfo {
public:
    LocalVariableTableAttribute(DataInput& in, i32 nameIndex, i32 length);
    ~LocalVariableTableAttribute() override;
    void writeInfo(DataOutput& out) const override;

    // Edited in place by the instrumentation.
    ZVector<LocalVariable*>& getEntries() { return entries; }

private:
    ZVector<LocalVariable*> entries;
    // The entries read from the file, allocated together.
    LocalVariable* block;
    i32 blockCount;
};
