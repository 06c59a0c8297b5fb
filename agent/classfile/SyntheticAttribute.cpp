#include "classfile/SyntheticAttribute.h"

#include "classfile/ClassFileChecks.h"

namespace {
constexpr const char* UNIT = "SyntheticAttribute";
constexpr i32 LINE_EMPTY_BODY = 11;
}

SyntheticAttribute::SyntheticAttribute(i32 nameIndex, i32 length) : AttributeInfo(nameIndex, length) {
    classFileCheck(length == 0, UNIT, LINE_EMPTY_BODY);
}

void SyntheticAttribute::writeInfo(DataOutput&) const {}
