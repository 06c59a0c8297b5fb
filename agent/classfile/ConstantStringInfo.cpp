/*
 * Gives the shared text reference code the String tag and the unit name its checks report.
 */
#include "classfile/ConstantStringInfo.h"

namespace {
constexpr const char* UNIT = "ConstantStringInfo";
}

ConstantStringInfo::ConstantStringInfo(DataInput& in) : ConstantTextRefInfo(CONSTANT_String, in, UNIT) {}

ConstantStringInfo::ConstantStringInfo(i32 stringIndex) : ConstantTextRefInfo(CONSTANT_String, stringIndex, UNIT) {}

bool ConstantStringInfo::hasStringIndex(i32 i) const {
    return hasTextIndex(i, UNIT);
}
