#include "classfile/DeprecatedAttribute.h"

#include "classfile/ClassFileChecks.h"

namespace {
constexpr const char* UNIT = "DeprecatedAttribute";
constexpr i32 LINE_EMPTY_BODY = 11;
}

DeprecatedAttribute::DeprecatedAttribute(i32 nameIndex, i32 length) : AttributeInfo(nameIndex, length) {
    classFileCheck(length == 0, UNIT, LINE_EMPTY_BODY);
}

void DeprecatedAttribute::writeInfo(DataOutput&) const {}
