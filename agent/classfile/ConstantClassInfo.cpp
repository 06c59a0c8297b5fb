/*
 * Fixes the tag and unit name for a class entry and leaves the stored index to
 * ConstantTextRefInfo; the name is looked up in the given pool at each call.
 */
#include "classfile/ConstantClassInfo.h"

namespace {
constexpr const char* UNIT = "ConstantClassInfo";
}

ConstantClassInfo::ConstantClassInfo(DataInput& in) : ConstantTextRefInfo(CONSTANT_Class, in, UNIT) {}

ConstantClassInfo::ConstantClassInfo(i32 nameIndex) : ConstantTextRefInfo(CONSTANT_Class, nameIndex, UNIT) {}

bool ConstantClassInfo::hasNameIndex(i32 i) const {
    return hasTextIndex(i, UNIT);
}

const ZString& ConstantClassInfo::getName(const ConstantPool& pool) const {
    return utf8At(pool, textIndex);
}
