#pragma once

#include "classfile/AttributeInfo.h"
#include "classfile/LocalVariable.h"

class DataInput;

// What LocalVariableTable and LocalVariableTypeTable share: a list of
// local-variable entries.
class LocalVariableListAttribute : public AttributeInfo {
public:
    ~LocalVariableListAttribute() override;
    void writeInfo(DataOutput& out) const override;

    // Edited in place by the instrumentation.
    ZVector<LocalVariable*>& getEntries() { return entries; }

protected:
    LocalVariableListAttribute(DataInput& in, i32 nameIndex, i32 length);

private:
    ZVector<LocalVariable*> entries;
    // The entries read from the file, allocated together.
    LocalVariable* block;
    i32 blockCount;
};
