/*
 * Supplies the interface method tag and unit name, leaving the reading to ConstantMemberRefInfo.
 */
#include "classfile/ConstantInterfaceMethodRefInfo.h"

namespace {
constexpr const char* UNIT = "ConstantInterfaceMethodRefInfo";
}

ConstantInterfaceMethodRefInfo::ConstantInterfaceMethodRefInfo(DataInput& in)
    : ConstantMemberRefInfo(CONSTANT_InterfaceMethodref, in, UNIT) {}
