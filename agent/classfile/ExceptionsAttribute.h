#pragma once

#include "classfile/AttributeInfo.h"

class DataInput;

// Exceptions: the Class entries of the exceptions a method declares.
class ExceptionsAttribute : public AttributeInfo {
public:
    ExceptionsAttribute(DataInput& in, i32 nameIndex, i32 length);
    void writeInfo(DataOutput& out) const override;

    const ZVector<int>& getExceptionIndexTable() const { return exceptionIndexTable; }
    // Appends, in table order, a copy of each exception class's internal name.
    void getExceptionClassNames(const ConstantPool* pool, ZVector<ZString>* list) const;

private:
    ZVector<int> exceptionIndexTable;
};
