#include "classfile/EmptyAttribute.h"

#include "classfile/ClassFileChecks.h"

namespace {
// The same line in each kind's unit.
constexpr i32 LINE_EMPTY_BODY = 11;
}

EmptyAttribute::EmptyAttribute(i32 nameIndex, i32 length, const char* unit) : AttributeInfo(nameIndex, length) {
    classFileCheck(length == 0, unit, LINE_EMPTY_BODY);
}

void EmptyAttribute::writeInfo(DataOutput&) const {}
