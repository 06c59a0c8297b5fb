#pragma once

#include "classfile/ConstantPoolInfo.h"
#include "foundation/Types.h"
#include "foundation/ZString.h"
#include "foundation/ZVector.h"

class AttributeInfo;
class DataInput;

// Reading of annotation bodies (the class-file format's annotation and
// element_value structures), for searches by annotation type and for the
// probe annotations of package com.zorvane.probes.

// Skips one element_value whose u1 tag was already read.
void skipElementValue(i32 tag, DataInput& in);
// Skips the element-value pairs of one annotation (after its type index).
void skipAnnotationBody(DataInput& in);

// True for an empty pattern; otherwise true when a RuntimeVisibleAnnotations
// or RuntimeInvisibleAnnotations attribute of the list holds an annotation
// whose type descriptor matches the wildcard pattern.
bool hasAnnotationInAttributes(const ZString& pattern, const ZVector<AttributeInfo*>& attributes,
                               const ConstantPool& pool);

// Readers of the single element "value" of a probe annotation, positioned
// after its type index; any other form is fatal.
// A string array: each text is appended (copied) to list.
void readStringArrayValue(DataInput& in, const ConstantPool& pool, ZVector<ZString>& list);
const ZString& readStringValue(DataInput& in, const ConstantPool& pool);
i32 readIntValue(DataInput& in, const ConstantPool& pool);
