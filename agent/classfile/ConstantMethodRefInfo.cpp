/*
 * Binds the shared member reference code to the Methodref tag and to the unit name its checks
 * report.
 */
#include "classfile/ConstantMethodRefInfo.h"

namespace {
constexpr const char* UNIT = "ConstantMethodRefInfo";
}

ConstantMethodRefInfo::ConstantMethodRefInfo(DataInput& in) : ConstantMemberRefInfo(CONSTANT_Methodref, in, UNIT) {}

ConstantMethodRefInfo::ConstantMethodRefInfo(i32 classIndex, i32 nameAndTypeIndex)
    : ConstantMemberRefInfo(CONSTANT_Methodref, classIndex, nameAndTypeIndex, UNIT) {}

bool ConstantMethodRefInfo::equals(i32 classIndex, i32 nameAndTypeIndex) const {
    // Must be qualified: this class's two-argument equals hides the base's three-argument one.
    return ConstantMemberRefInfo::equals(classIndex, nameAndTypeIndex, UNIT);
}
