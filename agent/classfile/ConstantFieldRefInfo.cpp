/*
 * Supplies the field reference tag and unit name to ConstantMemberRefInfo, which holds the two
 * indexes and compares them.
 */
#include "classfile/ConstantFieldRefInfo.h"

namespace {
constexpr const char* UNIT = "ConstantFieldRefInfo";
}

ConstantFieldRefInfo::ConstantFieldRefInfo(DataInput& in) : ConstantMemberRefInfo(CONSTANT_Fieldref, in, UNIT) {}

ConstantFieldRefInfo::ConstantFieldRefInfo(i32 classIndex, i32 nameAndTypeIndex)
    : ConstantMemberRefInfo(CONSTANT_Fieldref, classIndex, nameAndTypeIndex, UNIT) {}

bool ConstantFieldRefInfo::equals(i32 classIndex, i32 nameAndTypeIndex) const {
    // The qualifier is needed because this overload hides the inherited one.
    return ConstantMemberRefInfo::equals(classIndex, nameAndTypeIndex, UNIT);
}
